// A stand-in for Bitfocus Companion's module host: it starts the module's
// entry point as Companion does (a Node child process with an IPC channel and
// the manifest, connection id and token in its environment), answers its
// registration, initialises it with a configuration, presses its actions as
// a button press does ("executeAction"), places its feedbacks on buttons, and
// keeps what the module reports: status, variables, feedback values and
// definitions. The messages are the host API of @companion-module/base
// ("nodejs-ipc"), whose payloads are EJSON text; the module's are plain JSON
// values here, which EJSON writes as JSON.

import { fork } from 'node:child_process'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const moduleRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')

export class CompanionHost {
	child = null
	status = null // { status, message }
	variables = {} // variable id -> value
	feedbacks = {} // feedback instance id -> value
	definitions = {} // 'actions' | 'feedbacks' | 'presets' | 'variables' -> as sent
	logs = []
	#nextId = 1
	#pending = new Map()
	#registered = null

	// Starts the module and initialises it with `config`. `entrypoint` and
	// `manifest` name the files to start (the sources' unless given: a
	// packaged module's main.js and companion/manifest.json).
	async start(config, label = 'corvane', { entrypoint, manifest } = {}) {
		const env = {
			...process.env,
			MODULE_MANIFEST: manifest ?? path.join(moduleRoot, 'companion', 'manifest.json'),
			CONNECTION_ID: 'test-connection',
			VERIFICATION_TOKEN: 'test-token',
		}
		this.child = fork(entrypoint ?? path.join(moduleRoot, 'src', 'main.js'), [], {
			env,
			stdio: ['ignore', 'pipe', 'pipe', 'ipc'],
		})
		this.child.stdout.on('data', (data) => this.logs.push(String(data)))
		this.child.stderr.on('data', (data) => this.logs.push(String(data)))
		this.child.on('message', (message) => this.#received(message))
		const ended = new Promise((resolve) => this.child.once('exit', resolve))
		const registered = new Promise((resolve) => (this.#registered = resolve))
		const outcome = await Promise.race([registered.then(() => 'registered'), ended.then(() => 'ended')])
		if (outcome !== 'registered') throw new Error(`the module ended:\n${this.logs.join('')}`)
		await this.call('init', {
			label,
			isFirstInit: false,
			config,
			lastUpgradeIndex: -1,
			actions: {},
			feedbacks: {},
		})
	}

	// Ends the module as Companion does: "destroy", then the process.
	async stop() {
		if (!this.child) return
		try {
			await this.call('destroy', {})
		} finally {
			this.child.kill()
			this.child = null
		}
	}

	// A button press on an action with these options.
	press(actionId, options = {}) {
		const id = `action-${this.#nextId++}`
		return this.call('executeAction', {
			action: { id, controlId: 'bank:1:1', actionId, options, disabled: false, upgradeIndex: null },
			surfaceId: 'streamdeck:test',
		})
	}

	// The connection's configuration changed, as when it is edited in
	// Companion.
	reconfigure(config, label = 'corvane') {
		return this.call('updateConfigAndLabel', { label, config })
	}

	// The log lines of `level` so far.
	logLines(level) {
		return this.logs.filter((line) => line.startsWith(`${level}: `))
	}

	// Places a feedback on a button; its value is then kept in feedbacks[id].
	async placeFeedback(feedbackId, id = feedbackId, options = {}) {
		await this.call('updateFeedbacks', {
			feedbacks: {
				[id]: {
					id,
					controlId: `bank:1:${id}`,
					feedbackId,
					options,
					isInverted: false,
					disabled: false,
					upgradeIndex: null,
				},
			},
		})
	}

	// Sends a call to the module and waits for its answer.
	call(name, payload) {
		const callbackId = this.#nextId++
		return new Promise((resolve, reject) => {
			this.#pending.set(callbackId, { resolve, reject })
			this.child.send({ direction: 'call', name, payload: JSON.stringify(payload), callbackId })
		})
	}

	#respond(message, payload) {
		if (message.callbackId)
			this.child?.send({
				direction: 'response',
				callbackId: message.callbackId,
				success: true,
				payload: JSON.stringify(payload),
			})
	}

	#received(message) {
		if (message.direction === 'response') {
			const pending = this.#pending.get(message.callbackId)
			this.#pending.delete(message.callbackId)
			const data = message.payload ? JSON.parse(message.payload) : undefined
			if (pending) (message.success ? pending.resolve : pending.reject)(data)
			return
		}
		const payload = message.payload ? JSON.parse(message.payload) : undefined
		switch (message.name) {
			case 'register':
				this.#respond(message, {})
				this.#registered?.()
				return
			case 'parseVariablesInString':
				this.#respond(message, { text: payload.text, variableIds: [] })
				return
			case 'set-status':
				this.status = payload
				break
			case 'setVariableDefinitions':
				this.definitions.variables = payload.variables
				for (const { id, value } of payload.newValues ?? []) this.variables[id] = value
				break
			case 'setVariableValues':
				for (const { id, value } of payload.newValues) this.variables[id] = value
				break
			case 'updateFeedbackValues':
				for (const { id, value } of payload.values) this.feedbacks[id] = value
				break
			case 'setActionDefinitions':
				this.definitions.actions = payload.actions
				break
			case 'setFeedbackDefinitions':
				this.definitions.feedbacks = payload.feedbacks
				break
			case 'setPresetDefinitions':
				this.definitions.presets = payload.presets
				break
			case 'log-message':
				this.logs.push(`${payload.level}: ${payload.message}\n`)
				break
			default:
				break
		}
		this.#respond(message, {})
	}
}
