// The link to one Corvane over OSC on UDP, apart from Companion: the commands
// a button sends to Corvane's receive port, a subscription that is renewed
// while Corvane answers, the one-value addresses Corvane sends back, whether
// Corvane is online (it beats at least once a second) or has gone silent,
// and whether its host name resolves at all.
//
// Corvane's side (docs/companion.md, "What Corvane speaks"):
// "/corvane/subscribe <seconds>" to the receive port brings the full state at
// once, then every change and a "/corvane/heartbeat <pace in ms>" at its
// pace, to the address and port the subscription came from, until the
// seconds lapse or "/corvane/unsubscribe". Corvane takes the subscription
// with OSC ARMED off too, and says so in "/corvane/value/armed" (0).

import dgram from 'node:dgram'
import dns from 'node:dns'
import { EventEmitter } from 'node:events'
import net from 'node:net'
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
// A host name that does not resolve is looked up again after RETRY_MS, then
// after twice as long each time, at most this long.
export const MAX_RESOLVE_BACKOFF_MS = 30000

// The one-value addresses Corvane always sends, "/corvane/value/<id>", as
// the module's variables.
export const SHOW_VALUE_IDS = [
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
	'armed',
]

// The plan's, sent while a plan is in force (the curfew's only with a
// curfew), and the clock check's, sent while the clock is checked: at
// "/corvane/value/plan/<name>" and "/corvane/value/clock/<name>", as the
// variables plan_<name> and clock_<name>.
export const PLAN_VALUE_IDS = ['plan_segment', 'plan_over_s', 'plan_projected_down', 'plan_curfew_margin_s']
export const CLOCK_VALUE_IDS = ['clock_status', 'clock_offset_ms']

export const VALUE_IDS = [...SHOW_VALUE_IDS, ...PLAN_VALUE_IDS, ...CLOCK_VALUE_IDS]

// The part of the address after "/corvane/value/" for each variable.
export function valueAddress(id) {
	if (PLAN_VALUE_IDS.includes(id)) return `plan/${id.slice('plan_'.length)}`
	if (CLOCK_VALUE_IDS.includes(id)) return `clock/${id.slice('clock_'.length)}`
	return id
}

const ID_OF_ADDRESS = new Map(VALUE_IDS.map((id) => [valueAddress(id), id]))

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

// The system's lookup of an IPv4 address for a name.
function systemLookup(host) {
	return dns.promises.lookup(host, { family: 4 }).then((result) => result.address)
}

export class CorvaneConnection extends EventEmitter {
	#host
	#port
	#subscriptionSeconds
	#retryMs
	#lookup
	#address = null // the IPv4 address the datagrams go to, once known
	#unresolved = null // why the host does not resolve, while it does not
	#resolveDelayMs
	#maxResolveBackoffMs
	#socket = null
	#online = false
	#closed = false
	#paceMs = DEFAULT_PACE_MS
	#offlineTimer = null
	#renewTimer = null
	#values = {}

	// Events: 'online', 'offline', 'values' (an object of the values that
	// changed), 'heartbeat' (the pace in ms), 'unresolved' (the reason, once
	// when the host name stops resolving), 'resolved' (the address, once
	// when it resolves again), 'error' (an Error; the link goes on).
	// `lookup(host)` gives a promise of the IPv4 address of a name (the
	// system's resolver unless given).
	constructor({
		host,
		port = DEFAULT_PORT,
		subscriptionSeconds = SUBSCRIPTION_SECONDS,
		retryMs = RETRY_MS,
		maxResolveBackoffMs = MAX_RESOLVE_BACKOFF_MS,
		lookup = systemLookup,
	}) {
		super()
		this.#host = host
		this.#port = port
		this.#subscriptionSeconds = subscriptionSeconds
		this.#retryMs = retryMs
		this.#maxResolveBackoffMs = maxResolveBackoffMs
		this.#lookup = lookup
		this.#resolveDelayMs = retryMs
		if (net.isIPv4(host)) this.#address = host
	}

	get host() {
		return this.#host
	}
	// Why the host name does not resolve ("ENOTFOUND", ...), or null.
	get unresolved() {
		return this.#unresolved
	}
	// The IPv4 address the datagrams go to, or null before it is known.
	get address() {
		return this.#address
	}
	// Whether Corvane said that OSC ARMED is off (an older Corvane that
	// does not say counts as armed).
	get disarmed() {
		return this.#online && Number(this.#values.armed) === 0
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
		// Never heard: offline after the same time as one that stops.
		this.#armOfflineTimer()
		await this.#subscribe()
	}

	// Unsubscribes and closes the socket.
	async close() {
		this.#closed = true
		clearTimeout(this.#offlineTimer)
		clearTimeout(this.#renewTimer)
		const socket = this.#socket
		this.#socket = null
		if (!socket) return
		if (this.#address) {
			await new Promise((resolve) => {
				try {
					socket.send(toBuffer({ address: '/corvane/unsubscribe', args: [] }), this.#port, this.#address, () =>
						resolve(),
					)
				} catch {
					resolve()
				}
			})
		}
		socket.close()
	}

	// The commands: each is false when it could not be sent (the host does
	// not resolve, or the link is closed).
	start() {
		return this.#send('/start')
	}
	stop() {
		return this.#send('/stop')
	}
	reset() {
		return this.#send('/reset')
	}
	clear() {
		return this.#send('/clear')
	}
	// A marker; with a name when one is given (Corvane numbers it).
	mark(name = '') {
		const text = String(name ?? '').trim()
		return this.#send('/mark', text === '' ? [] : [{ type: 'string', value: text }])
	}

	// A message to every screen of Corvane's web view; an empty one clears
	// it. Corvane cleans and cuts it as a typed one.
	message(text = '') {
		const value = String(text ?? '').trim()
		return this.#send('/corvane/message', value === '' ? [] : [{ type: 'string', value }])
	}

	// Every screen blacked out (true) or back (false).
	blackout(on) {
		return this.#send('/corvane/blackout', [{ type: 'integer', value: on ? 1 : 0 }])
	}

	#send(address, args = []) {
		if (!this.#socket || !this.#address) return false
		this.#socket.send(toBuffer({ address, args }), this.#port, this.#address, (error) => {
			if (error) this.emit('error', error)
		})
		return true
	}

	// Looks the host name up (an IPv4 address needs none). A name that does
	// not resolve is said once ('unresolved') and asked again later, each
	// time twice as late; the address it had is kept meanwhile. True when
	// there is an address to send to.
	async #resolve() {
		if (net.isIPv4(this.#host)) return true
		let address
		try {
			address = await this.#lookup(this.#host)
		} catch (error) {
			if (this.#closed) return false
			const reason = error?.code ?? error?.message ?? String(error)
			const first = this.#unresolved === null
			this.#unresolved = reason
			if (first) this.emit('unresolved', reason)
			return this.#address !== null && this.#online
		}
		if (this.#closed) return false
		this.#address = address
		this.#resolveDelayMs = this.#retryMs
		if (this.#unresolved !== null) {
			this.#unresolved = null
			this.emit('resolved', address)
		}
		return true
	}

	// Subscribes (or renews), and plans the next time.
	async #subscribe() {
		if (this.#closed) return
		clearTimeout(this.#renewTimer)
		const ready = await this.#resolve()
		if (this.#closed) return
		if (ready) this.#send('/corvane/subscribe', [{ type: 'integer', value: this.#subscriptionSeconds }])
		this.#planRenewal()
	}

	// The next subscription: a third of its time on while Corvane answers,
	// RETRY_MS while it is silent, and the growing pause while the host does
	// not resolve.
	#planRenewal() {
		clearTimeout(this.#renewTimer)
		if (this.#closed) return
		let next
		if (this.#unresolved !== null && !this.#online) {
			next = this.#resolveDelayMs
			this.#resolveDelayMs = Math.min(this.#resolveDelayMs * 2, this.#maxResolveBackoffMs)
		} else {
			next = this.#online ? (this.#subscriptionSeconds * 1000) / 3 : this.#retryMs
		}
		this.#renewTimer = setTimeout(() => void this.#subscribe(), next)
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
		if (wasOnline) void this.#subscribe()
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
				const id = ID_OF_ADDRESS.get(address.slice(VALUE_PREFIX.length))
				if (id === undefined) continue
				const value = plainValue(message.args?.[0])
				if (this.#values[id] !== value) {
					this.#values[id] = value
					changed[id] = value
				}
				// The plan gone (its segment sent empty): its curfew margin,
				// which Corvane then no longer sends, goes with it.
				if (id === 'plan_segment' && value === '' && (this.#values.plan_curfew_margin_s ?? '') !== '') {
					this.#values.plan_curfew_margin_s = ''
					changed.plan_curfew_margin_s = ''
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
