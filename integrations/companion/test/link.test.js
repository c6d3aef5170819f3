// The connection code where the real program cannot be put in the state a
// test needs: a host name that does not resolve (a resolver that knows no
// name, and one that fails a few times and then answers, as a name does
// once the network's DNS knows it), and a Corvane that says it is not armed
// or whose screens are blacked out (a peer on 127.0.0.1 speaking Corvane's
// feedback).

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { CorvaneConnection } from '../src/connection.js'
import { CorvanePeer } from './support/corvane_peer.js'
import { sleep, waitFor } from './support/corvane.js'

// A name that never resolves (RFC 2606 keeps .invalid for that).
const BAD_HOST = 'corvane-test.invalid'

const peer = new CorvanePeer({ paceMs: 200 })
before(async () => {
	await peer.start()
})
after(async () => {
	await peer.stop()
})

// A resolver that knows no name at once, as the system's does for a name
// that does not exist (without its own time, which a loaded machine
// stretches), each call's time noted.
function notFoundLookup(calls) {
	return () => {
		calls.push(Date.now())
		const error = new Error('getaddrinfo ENOTFOUND')
		error.code = 'ENOTFOUND'
		return Promise.reject(error)
	}
}


test('a name that does not resolve is said once, and asked again less and less often', async () => {
	const calls = []
	const connection = new CorvaneConnection({
		host: BAD_HOST,
		port: peer.port,
		retryMs: 50,
		maxResolveBackoffMs: 400,
		lookup: notFoundLookup(calls),
	})
	const reasons = []
	connection.on('unresolved', (reason) => reasons.push(reason))
	const errors = []
	connection.on('error', (error) => errors.push(error))
	await connection.open()
	try {
		await sleep(2000)
		assert.deepEqual(reasons, ['ENOTFOUND'])
		assert.equal(connection.unresolved, 'ENOTFOUND')
		assert.equal(connection.online, false)
		assert.deepEqual(errors, [])
		// 50, 100, 200, then 400 ms each: eight lookups in 2 s, not forty.
		assert.ok(calls.length >= 4 && calls.length <= 12, `${calls.length} lookups in 2 s`)
		const gaps = calls.slice(1).map((at, i) => at - calls[i])
		assert.ok(gaps[2] > gaps[0], `the pause grows: ${gaps}`)
		// Nothing can be sent meanwhile, and the caller hears so.
		assert.equal(connection.start(), false)
		assert.equal(connection.blackout(true), false)
	} finally {
		await connection.close()
	}
})

test('once the name resolves, the link subscribes and comes online', async () => {
	let failures = 3
	const connection = new CorvaneConnection({
		host: 'corvane.stage.test',
		port: peer.port,
		retryMs: 50,
		lookup: async () => {
			if (failures-- > 0) throw Object.assign(new Error('not found'), { code: 'ENOTFOUND' })
			return '127.0.0.1'
		},
	})
	const events = []
	for (const event of ['unresolved', 'resolved', 'online']) connection.on(event, () => events.push(event))
	await connection.open()
	try {
		await waitFor(() => connection.online, 5000, 'online')
		assert.deepEqual(events, ['unresolved', 'resolved', 'online'])
		assert.equal(connection.unresolved, null)
		assert.equal(connection.address, '127.0.0.1')
		assert.equal(connection.start(), true)
		await waitFor(() => peer.messages('/start').length === 1, 5000, 'START at the peer')
	} finally {
		await connection.close()
	}
})

test('a disarmed Corvane is online and says it is not armed; armed again, it says so', async () => {
	peer.set({ armed: 0 })
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: peer.port })
	await connection.open()
	try {
		await waitFor(() => connection.online && connection.values.armed === 0, 5000, 'online, not armed')
		assert.equal(connection.disarmed, true)
		peer.set({ armed: 1 })
		await waitFor(() => connection.values.armed === 1, 5000, 'armed again')
		assert.equal(connection.disarmed, false)
	} finally {
		await connection.close()
		peer.set({ armed: 1 })
	}
})

test('a Corvane that does not say whether it is armed counts as armed', async () => {
	const older = new CorvanePeer({ paceMs: 200 })
	delete older.values.armed
	await older.start()
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: older.port })
	await connection.open()
	try {
		await waitFor(() => connection.online && connection.values.state === 'STOPPED', 5000, 'online')
		assert.equal(connection.disarmed, false)
	} finally {
		await connection.close()
		await older.stop()
	}
})

test('blackout on and off go to Corvane as /corvane/blackout 1 and 0', async () => {
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: peer.port })
	await connection.open()
	try {
		await waitFor(() => connection.online, 5000, 'online')
		const before = peer.messages('/corvane/blackout').length
		assert.equal(connection.blackout(true), true)
		assert.equal(connection.blackout(false), true)
		await waitFor(() => peer.messages('/corvane/blackout').length === before + 2, 5000, 'both blackouts')
		assert.deepEqual(
			peer.messages('/corvane/blackout').slice(-2).map((message) => message.args),
			[[1], [0]],
		)
	} finally {
		await connection.close()
	}
})
