// A plain OSC peer on 127.0.0.1 that speaks Corvane's side of the feedback
// as Corvane writes it on the wire: a subscription ("/corvane/subscribe")
// brings every one-value address at once, then each change and a
// "/corvane/heartbeat <pace>" at its pace. What it is sent is kept in
// `received`; it acts on none of it, so it stands for a Corvane whose state
// a test sets: one with OSC ARMED off (which the real program only lets an
// operator switch, in its window), one whose screens are blacked out, one
// in an interval.

import dgram from 'node:dgram'
import { fromBuffer, toBuffer } from 'osc-min'

// A Corvane at rest, as its one-value addresses say it.
export const RESTING_VALUES = {
	timer: '00:00:00',
	timer_seconds: 0,
	clock: '19:30:00',
	running: 0,
	state: 'STOPPED',
	last_event: '',
	marker_number: 0,
	marker_name: '',
	total_running: '00:00:00',
	total_playing: '00:00:00',
	countdown: '',
	countdown_level: '',
	call: '',
	message: '',
	blackout: 0,
	armed: 1,
}

function argument(value) {
	return typeof value === 'number' ? { type: 'integer', value } : { type: 'string', value: String(value) }
}

export class CorvanePeer {
	socket = null
	values = { ...RESTING_VALUES }
	received = [] // { address, args: [plain values] }
	#subscribers = new Map() // "ip:port" -> { address, port }
	#beat = null

	constructor({ paceMs = 250, values = {} } = {}) {
		this.paceMs = paceMs
		Object.assign(this.values, values)
	}

	get port() {
		return this.socket.address().port
	}

	async start() {
		this.socket = dgram.createSocket('udp4')
		this.socket.on('message', (datagram, from) => this.#received(datagram, from))
		await new Promise((resolve) => this.socket.bind(0, '127.0.0.1', resolve))
		this.#beat = setInterval(() => this.#toSubscribers('/corvane/heartbeat', this.paceMs), this.paceMs)
	}

	async stop() {
		clearInterval(this.#beat)
		if (this.socket) await new Promise((resolve) => this.socket.close(resolve))
		this.socket = null
	}

	// Changes values, and tells the subscribers what changed.
	set(values) {
		for (const [id, value] of Object.entries(values)) {
			if (this.values[id] === value) continue
			this.values[id] = value
			this.#toSubscribers(`/corvane/value/${id}`, value)
		}
	}

	// The messages received at `address` so far.
	messages(address) {
		return this.received.filter((message) => message.address === address)
	}

	get subscriberCount() {
		return this.#subscribers.size
	}

	#send(to, address, value) {
		if (!this.socket) return
		this.socket.send(toBuffer({ address, args: [argument(value)] }), to.port, to.address)
	}

	#toSubscribers(address, value) {
		for (const to of this.#subscribers.values()) this.#send(to, address, value)
	}

	#received(datagram, from) {
		let message
		try {
			message = fromBuffer(datagram)
		} catch {
			return
		}
		if (message.oscType !== 'message') return
		const args = (message.args ?? []).map((arg) => arg.value)
		this.received.push({ address: message.address, args })
		const key = `${from.address}:${from.port}`
		if (message.address === '/corvane/subscribe') {
			this.#subscribers.set(key, { address: from.address, port: from.port })
			for (const [id, value] of Object.entries(this.values)) this.#send(from, `/corvane/value/${id}`, value)
			this.#send(from, '/corvane/heartbeat', this.paceMs)
		} else if (message.address === '/corvane/unsubscribe') {
			this.#subscribers.delete(key)
		}
	}
}
