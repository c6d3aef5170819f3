// A real Corvane for the module's tests: the program named by CORVANE_PROGRAM,
// started offscreen in a home folder of its own with a free OSC receive port
// and a quick heartbeat, killed and started again as a test needs, and its
// saved log read back from the state file it writes after every change.

import { spawn } from 'node:child_process'
import dgram from 'node:dgram'
import fs from 'node:fs/promises'
import http from 'node:http'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fromBuffer, toBuffer } from 'osc-min'

export async function freeUdpPort() {
	const socket = dgram.createSocket('udp4')
	await new Promise((resolve) => socket.bind(0, '0.0.0.0', resolve))
	const { port } = socket.address()
	await new Promise((resolve) => socket.close(resolve))
	return port
}

export async function freeTcpPort() {
	const server = net.createServer()
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
	const { port } = server.address()
	await new Promise((resolve) => server.close(resolve))
	return port
}

export function sleep(ms) {
	return new Promise((resolve) => setTimeout(resolve, ms))
}

// Polls `check` until it gives something truthy, at most `timeoutMs`.
export async function waitFor(check, timeoutMs, what) {
	const end = Date.now() + timeoutMs
	for (;;) {
		const result = await check()
		if (result) return result
		if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)
		await sleep(20)
	}
}

export class Corvane {
	program
	heartbeatMs
	home = ''
	port = 0
	webPort = 0
	child = null
	output = ''

	constructor({ program = process.env.CORVANE_PROGRAM, heartbeatMs = 250 } = {}) {
		if (!program) throw new Error('CORVANE_PROGRAM names no program')
		this.program = program
		this.heartbeatMs = heartbeatMs
	}

	get stateFile() {
		return path.join(this.home, 'data', 'Hollinfold', 'Corvane', 'state.json')
	}

	// A home of its own, the receive port in the state file, the heartbeat's
	// pace and the web view (on 127.0.0.1, for what the screens show) in the
	// settings file.
	async prepare() {
		this.home = await fs.mkdtemp(path.join(os.tmpdir(), 'corvane-companion-'))
		this.port = await freeUdpPort()
		this.webPort = await freeTcpPort()
		await fs.mkdir(path.dirname(this.stateFile), { recursive: true })
		await fs.writeFile(this.stateFile, JSON.stringify({ osc_port: this.port }))
		const config = path.join(this.home, 'config', 'Hollinfold', 'Corvane')
		await fs.mkdir(config, { recursive: true })
		await fs.writeFile(
			path.join(config, 'settings.ini'),
			`[osc_feedback]\nheartbeat_ms=${this.heartbeatMs}\n\n` +
				`[web_view]\nenabled=true\nport=${this.webPort}\n`,
		)
	}

	// Starts the program and waits until it answers "/corvane/state".
	async start() {
		const env = {
			...process.env,
			HOME: this.home,
			XDG_DATA_HOME: path.join(this.home, 'data'),
			XDG_CONFIG_HOME: path.join(this.home, 'config'),
			XDG_CACHE_HOME: path.join(this.home, 'cache'),
			XDG_RUNTIME_DIR: this.home,
			QT_QPA_PLATFORM: 'offscreen',
		}
		const child = spawn(this.program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
		child.stdout.on('data', (data) => (this.output += data))
		child.stderr.on('data', (data) => (this.output += data))
		this.child = child
		this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
		await waitFor(() => this.answers(), 60000, `Corvane to answer on UDP ${this.port}`)
	}

	// Whether Corvane answers a state request within a moment.
	async answers() {
		if (this.child?.exitCode !== null) throw new Error(`Corvane ended:\n${this.output}`)
		const socket = dgram.createSocket('udp4')
		try {
			await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve))
			const heard = new Promise((resolve) => {
				socket.once('message', () => resolve(true))
				setTimeout(() => resolve(false), 300)
			})
			socket.send(toBuffer({ address: '/corvane/state', args: [] }), this.port, '127.0.0.1')
			return await heard
		} finally {
			socket.close()
		}
	}

	// Kills the program outright (SIGKILL): no stopped state is sent.
	async kill() {
		if (!this.child) return
		this.child.kill('SIGKILL')
		await this.exited
		this.child = null
	}

	// Ends it as a system shutdown would (SIGTERM), then removes its home.
	async finish() {
		if (this.child) {
			this.child.kill('SIGTERM')
			const ended = await Promise.race([this.exited, sleep(20000).then(() => null)])
			if (!ended) this.child.kill('SIGKILL')
			this.child = null
		}
		if (this.home) await fs.rm(this.home, { recursive: true, force: true })
	}

	// The log as Corvane saved it: its rows, oldest first.
	async savedEvents() {
		const text = await fs.readFile(this.stateFile, 'utf8')
		return JSON.parse(text).events ?? []
	}

	// What every screen of the web view shows besides the clocks: its
	// "screens" (message, blackout, countdown), from GET /state.
	async screens() {
		const body = await new Promise((resolve, reject) => {
			const request = http.get({ host: '127.0.0.1', port: this.webPort, path: '/state' }, (response) => {
				let text = ''
				response.setEncoding('utf8')
				response.on('data', (chunk) => (text += chunk))
				response.on('end', () =>
					response.statusCode === 200 ? resolve(text) : reject(new Error(`GET /state: ${response.statusCode}`)),
				)
			})
			request.on('error', reject)
		})
		return JSON.parse(body).screens
	}

	// A plain OSC peer's view: decodes everything that reaches `socket`.
	static decode(datagram) {
		return fromBuffer(datagram)
	}
}
