// The module's connection code on its own against a running Corvane over
// real UDP: the subscription's values and heartbeat, renewal past the
// subscription's seconds, offline after two missed heartbeats when the
// Corvane process is killed, and online again when it returns.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { CorvaneConnection, OFFLINE_MARGIN_MS, SHOW_VALUE_IDS } from '../src/connection.js'
import { Corvane, sleep, waitFor } from './support/corvane.js'

const HEARTBEAT_MS = 250
const corvane = new Corvane({ heartbeatMs: HEARTBEAT_MS })

before(async () => {
	await corvane.prepare()
	await corvane.start()
})
after(async () => {
	await corvane.finish()
})

function once(emitter, event) {
	return new Promise((resolve) => emitter.once(event, resolve))
}

test('a subscription brings every value and the heartbeat at once', async () => {
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: corvane.port })
	const online = once(connection, 'online')
	await connection.open()
	try {
		await online
		assert.equal(connection.online, true)
		await waitFor(() => SHOW_VALUE_IDS.every((id) => id in connection.values), 5000, 'every value')
		const values = connection.values
		assert.equal(values.state, 'STOPPED')
		assert.equal(values.running, 0)
		assert.equal(values.timer, '00:00:00')
		assert.equal(values.timer_seconds, 0)
		assert.match(values.clock, /^\d\d:\d\d:\d\d$/)
		assert.equal(values.marker_number, 0)
		assert.equal(values.total_playing, '00:00:00')
		await once(connection, 'heartbeat')
		assert.equal(connection.paceMs, HEARTBEAT_MS)
	} finally {
		await connection.close()
	}
})

test('commands reach Corvane and the values follow', async () => {
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: corvane.port })
	await connection.open()
	try {
		await waitFor(() => connection.online, 5000, 'online')
		connection.start()
		await waitFor(() => connection.values.state === 'RUNNING', 5000, 'RUNNING')
		connection.mark('  Fly out ')
		await waitFor(() => connection.values.marker_name === 'Fly out', 5000, 'the marker')
		assert.equal(connection.values.last_event, 'Fly out')
		connection.stop()
		await waitFor(() => connection.values.state === 'STOPPED', 5000, 'STOPPED')
		assert.equal(connection.values.running, 0)
		const events = await corvane.savedEvents()
		assert.deepEqual(
			events.slice(-3).map((row) => [row.event_kind, row.event]),
			[
				['start', 'Start'],
				['marker', 'Fly out'],
				['stop', 'Stop'],
			],
		)
		connection.clear()
		await waitFor(async () => (await corvane.savedEvents()).length === 0, 5000, 'the cleared log')
		await waitFor(() => connection.values.last_event === '', 5000, 'the cleared values')
	} finally {
		await connection.close()
	}
})

test('renewed while Corvane answers, past the subscription seconds', async () => {
	// Two-second subscriptions, renewed every two thirds of a second: never
	// silent for longer than a beat or two.
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: corvane.port, subscriptionSeconds: 2 })
	let wentOffline = false
	connection.on('offline', () => (wentOffline = true))
	await connection.open()
	try {
		await waitFor(() => connection.online, 5000, 'online')
		let beats = 0
		connection.on('heartbeat', () => ++beats)
		await sleep(5000)
		assert.equal(wentOffline, false)
		assert.ok(beats >= 5, `${beats} heartbeats in 5 s`)
	} finally {
		await connection.close()
	}
})

test('offline within two missed heartbeats after Corvane is killed, back when it returns', async () => {
	const connection = new CorvaneConnection({ host: '127.0.0.1', port: corvane.port })
	await connection.open()
	try {
		await waitFor(() => connection.online, 5000, 'online')
		await once(connection, 'heartbeat')
		const offline = once(connection, 'offline')
		const killedAt = Date.now()
		await corvane.kill()
		await offline
		const silent = Date.now() - killedAt
		// Two beats and the margin, and what a busy machine adds to a timer.
		assert.ok(silent <= 2 * HEARTBEAT_MS + OFFLINE_MARGIN_MS + 1500, `offline after ${silent} ms`)
		assert.equal(connection.online, false)

		const online = once(connection, 'online')
		await corvane.start()
		await online
		assert.equal(connection.online, true)
		await waitFor(() => connection.values.state === 'STOPPED', 5000, 'the values again')
	} finally {
		await connection.close()
	}
})
