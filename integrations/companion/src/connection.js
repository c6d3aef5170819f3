// The link to one Corvane over OSC on UDP, apart from Companion: the commands
// a button sends to Corvane's receive port, a subscription that is renewed
// while Corvane answers, the one-value addresses Corvane sends back, and
// whether Corvane is online (it beats at least once a second) or has gone
// silent.
//
// Corvane's side (docs/osc.md, "Subscriptions and the heartbeat"):
// "/corvane/subscribe <seconds>" to the receive port brings the full state at
// once, then every change and a "/corvane/heartbeat <pace in ms>" at its pace,
// to the address and port the subscription came from, until the seconds lapse
// or "/corvane/unsubscribe".

import dgram from 'node:dgram'
import { EventEmitter } from 'node:events'
import { fromBuffer, toBuffer } from 'osc-min'

export const DEFAULT_PORT = 53001
// How long a subscription lasts; it is renewed every third of that.
export const SUBSCRIPTION_SECONDS = 30
// The pace Corvane is assumed to beat at until its first heartbeat says.
export const DEFAULT_PACE_MS = 1000
// Offline after two missed beats and this much more.
export const OFFLINE_MARGIN_MS = 500
// How often a silent Corvane is asked again.
export const RETRY_MS = 1000

// The one-value addresses, "/corvane/value/<id>", as the module's variables.
export const VALUE_IDS = [
	'timer',
	'timer_seconds',
	'clock',
	'running',
	'state',
	'last_event',
	'marker_number',
	'marker_name',
	'total_running',
	'total_playing',
	'countdown',
	'countdown_level',
	'call',
	'message',
	'blackout',
]

const VALUE_PREFIX = '/corvane/value/'

// An argument as a variable's value: numbers as numbers (a 64-bit integer as
// a number too where it is exact, else as its digits), text as it is.
function plainValue(argument) {
	if (argument === undefined) return ''
	const { type, value } = argument
	if (type === 'bigint') {
		return value >= BigInt(Number.MIN_SAFE_INTEGER) && value <= BigInt(Number.MAX_SAFE_INTEGER)
			? Number(value)
			: value.toString()
	}
	return value
}

// The messages of a datagram: one message, or those of a bundle (nested ones
// too).
function messagesOf(packet) {
	if (packet.oscType === 'bundle') return packet.elements.flatMap(messagesOf)
	return [packet]
}

export class CorvaneConnection extends EventEmitter {
	#host
	#port
	#subscriptionSeconds
	#retryMs
	#socket = null
	#online = false
	#closed = false
	#paceMs = DEFAULT_PACE_MS
	#offlineTimer = null
	#renewTimer = null
	#values = {}

	// Events: 'online', 'offline', 'values' (an object of the values that
	// changed), 'heartbeat' (the pace in ms), 'error' (an Error; the link goes
	// on).
	constructor({ host, port = DEFAULT_PORT, subscriptionSeconds = SUBSCRIPTION_SECONDS, retryMs = RETRY_MS }) {
		super()
		this.#host = host
		this.#port = port
		this.#subscriptionSeconds = subscriptionSeconds
		this.#retryMs = retryMs
	}

	get online() {
		return this.#online
	}
	get paceMs() {
		return this.#paceMs
	}
	// The last value of every one-value address heard so far.
	get values() {
		return { ...this.#values }
	}
	// The local UDP port the subscription comes from (after open()).
	get localPort() {
		return this.#socket ? this.#socket.address().port : 0
	}

	// Opens a UDP socket on a port of the system's choice and subscribes.
	async open() {
		const socket = dgram.createSocket('udp4')
		socket.on('message', (datagram) => this.#received(datagram))
		socket.on('error', (error) => this.emit('error', error))
		await new Promise((resolve, reject) => {
			socket.once('error', reject)
			socket.bind(0, () => {
				socket.off('error', reject)
				resolve()
			})
		})
		this.#socket = socket
		this.#subscribe()
		// Never heard: offline after the same time as one that stops.
		this.#armOfflineTimer()
	}

	// Unsubscribes and closes the socket.
	async close() {
		this.#closed = true
		clearTimeout(this.#offlineTimer)
		clearTimeout(this.#renewTimer)
		const socket = this.#socket
		this.#socket = null
		if (!socket) return
		await new Promise((resolve) => {
			try {
				socket.send(toBuffer({ address: '/corvane/unsubscribe', args: [] }), this.#port, this.#host, () =>
					resolve(),
				)
			} catch {
				resolve()
			}
		})
		socket.close()
	}

	start() {
		this.#send('/start')
	}
	stop() {
		this.#send('/stop')
	}
	reset() {
		this.#send('/reset')
	}
	clear() {
		this.#send('/clear')
	}
	// A marker; with a name when one is given (Corvane numbers it).
	mark(name = '') {
		const text = String(name ?? '').trim()
		this.#send('/mark', text === '' ? [] : [{ type: 'string', value: text }])
	}

	// A message to every screen of Corvane's web view; an empty one clears
	// it. Corvane cleans and cuts it as a typed one.
	message(text = '') {
		const value = String(text ?? '').trim()
		this.#send('/corvane/message', value === '' ? [] : [{ type: 'string', value }])
	}

	#send(address, args = []) {
		if (!this.#socket) return
		this.#socket.send(toBuffer({ address, args }), this.#port, this.#host, (error) => {
			if (error) this.emit('error', error)
		})
	}

	// Subscribes (or renews), and plans the next time.
	#subscribe() {
		if (this.#closed) return
		this.#send('/corvane/subscribe', [{ type: 'integer', value: this.#subscriptionSeconds }])
		this.#planRenewal()
	}

	// The next subscription: a third of its time on while Corvane answers,
	// RETRY_MS while it is silent.
	#planRenewal() {
		clearTimeout(this.#renewTimer)
		if (this.#closed) return
		const next = this.#online ? (this.#subscriptionSeconds * 1000) / 3 : this.#retryMs
		this.#renewTimer = setTimeout(() => this.#subscribe(), next)
	}

	#armOfflineTimer() {
		clearTimeout(this.#offlineTimer)
		if (this.#closed) return
		this.#offlineTimer = setTimeout(() => this.#wentSilent(), 2 * this.#paceMs + OFFLINE_MARGIN_MS)
	}

	#wentSilent() {
		const wasOnline = this.#online
		this.#online = false
		this.emit('offline')
		// Ask again soon, so it is back as soon as Corvane is.
		if (wasOnline) this.#subscribe()
	}

	#received(datagram) {
		let packet
		try {
			packet = fromBuffer(datagram)
		} catch {
			return // not OSC: not Corvane
		}
		const changed = {}
		let heard = false
		for (const message of messagesOf(packet)) {
			const address = message.address ?? ''
			if (!address.startsWith('/corvane/')) continue
			heard = true
			if (address === '/corvane/heartbeat') {
				const pace = Number(plainValue(message.args?.[0]))
				if (Number.isFinite(pace) && pace >= 1 && pace <= 600000) this.#paceMs = pace
				this.emit('heartbeat', this.#paceMs)
			} else if (address.startsWith(VALUE_PREFIX)) {
				const id = address.slice(VALUE_PREFIX.length)
				if (!VALUE_IDS.includes(id)) continue
				const value = plainValue(message.args?.[0])
				if (this.#values[id] !== value) {
					this.#values[id] = value
					changed[id] = value
				}
			}
		}
		if (!heard) return
		if (!this.#online) {
			this.#online = true
			this.emit('online')
			// Subscribed (first heard, or back): renewed at the slow pace.
			this.#planRenewal()
		}
		this.#armOfflineTimer()
		if (Object.keys(changed).length > 0) this.emit('values', changed)
	}
}
