// The module as Companion runs it (its entry point in a child process, driven
// through the host API by a stand-in host) against a running Corvane over
// real UDP: every action changes Corvane's saved log as its button would,
// the variables follow START, MARK and STOP, CLEAR needs its second press,
// and offline is shown within two missed heartbeats after the Corvane
// process is killed, and gone again when it returns.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { OFFLINE_MARGIN_MS, VALUE_IDS } from '../src/connection.js'
import { CLEAR_WINDOW_MS } from '../src/definitions.js'
import { CompanionHost } from './support/companion_host.js'
import { Corvane, sleep, waitFor } from './support/corvane.js'

const HEARTBEAT_MS = 250
const corvane = new Corvane({ heartbeatMs: HEARTBEAT_MS })
const host = new CompanionHost()

before(async () => {
	await corvane.prepare()
	await corvane.start()
	await host.start({ host: '127.0.0.1', port: corvane.port })
	await waitFor(() => host.status?.status === 'ok', 10000, 'the module to be online')
})
after(async () => {
	await host.stop()
	await corvane.finish()
})

async function lastRow() {
	const events = await corvane.savedEvents()
	return events.at(-1)
}

async function rowsSettle(count) {
	return waitFor(async () => (await corvane.savedEvents()).length === count, 5000, `${count} rows`)
}

test('the module offers its actions, feedbacks, variables and presets', () => {
	assert.deepEqual(
		host.definitions.actions.map((action) => action.id),
		['start', 'stop', 'mark', 'reset', 'message', 'blackout', 'clear'],
	)
	assert.deepEqual(
		host.definitions.feedbacks.map((feedback) => feedback.id),
		[
			'running',
			'stopped',
			'offline',
			'disarmed',
			'countdown_level',
			'message_shown',
			'blackout',
			'past_curfew',
			'clock_not_ok',
			'clear_pending',
		],
	)
	const variables = host.definitions.variables.map((variable) => variable.id)
	// Every one-value address Corvane sends, and the module's own.
	assert.deepEqual([...variables].sort(), [...VALUE_IDS, 'connection', 'clear_pending'].sort())
	const presets = host.definitions.presets
	const names = presets.map((preset) => preset.name)
	for (const name of [
		'START',
		'STOP',
		'MARK',
		'RESET',
		'CLEAR (press twice)',
		'Blackout (toggle)',
		'Show timer, green while it runs',
		'Countdown, amber and red as on the screens',
	])
		assert.ok(names.includes(name), name)
	// Every feedback a preset uses is one the module offers.
	const offered = host.definitions.feedbacks.map((feedback) => feedback.id)
	for (const preset of presets)
		for (const feedback of preset.feedbacks) assert.ok(offered.includes(feedback.feedbackId), feedback.feedbackId)
	// The presets' variables carry the connection's name.
	const timer = presets.find((preset) => preset.name === 'Show timer, green while it runs')
	assert.equal(timer.style.text, '$(corvane:timer)')
})

test('every action changes the log as its button would, and the variables follow', async () => {
	await host.placeFeedback('running')
	await host.press('start')
	await rowsSettle(1)
	assert.deepEqual([(await lastRow()).event_kind, (await lastRow()).event], ['start', 'Start'])
	await waitFor(() => host.variables.state === 'RUNNING', 5000, 'RUNNING')
	assert.equal(host.variables.running, 1)
	assert.equal(host.variables.last_event, 'Start')
	await waitFor(() => host.feedbacks.running === true, 5000, 'the running feedback')

	await host.press('mark', { name: 'Act 2' })
	await rowsSettle(2)
	const named = await lastRow()
	assert.deepEqual([named.event_kind, named.event, named.event_source], ['marker', 'Act 2', 'osc'])
	await waitFor(() => host.variables.marker_name === 'Act 2', 5000, 'the marker name')
	assert.equal(host.variables.marker_number, named.marker_id)
	assert.equal(host.variables.last_event, 'Act 2')

	await host.press('mark', { name: '' })
	await rowsSettle(3)
	assert.equal((await lastRow()).event, `Marker ${(await lastRow()).marker_id}`)
	await waitFor(() => host.variables.marker_name === (named.marker_id === 1 ? 'Marker 2' : 'Marker 1'), 5000, 'the next marker')

	await host.press('stop')
	await rowsSettle(4)
	assert.equal((await lastRow()).event_kind, 'stop')
	await waitFor(() => host.variables.state === 'STOPPED', 5000, 'STOPPED')
	assert.equal(host.variables.running, 0)
	assert.equal(host.variables.last_event, 'Stop')
	await waitFor(() => host.feedbacks.running === false, 5000, 'the running feedback off')
	assert.match(host.variables.total_running, /^\d\d:\d\d:\d\d$/)
	assert.match(host.variables.total_playing, /^\d\d:\d\d:\d\d$/)

	await host.press('reset')
	await rowsSettle(5)
	assert.equal((await lastRow()).event_kind, 'reset')
	await waitFor(() => host.variables.timer === '00:00:00', 5000, 'the reset timer')

	// CLEAR: the first press only arms it; the log stays.
	await host.placeFeedback('clear_pending')
	await host.press('clear')
	await waitFor(() => host.feedbacks.clear_pending === true, 5000, 'CLEAR armed')
	assert.equal(host.variables.clear_pending, 1)
	await sleep(300)
	assert.equal((await corvane.savedEvents()).length, 5)
	// Unanswered, it lapses.
	await waitFor(() => host.feedbacks.clear_pending === false, CLEAR_WINDOW_MS + 2000, 'CLEAR disarmed')
	await host.press('clear')
	await sleep(300)
	assert.equal((await corvane.savedEvents()).length, 5)
	// The second press within the window clears the show.
	await host.press('clear')
	await rowsSettle(0)
	await waitFor(() => host.variables.last_event === '' && host.variables.marker_number === 0, 5000, 'cleared values')
	assert.equal(host.feedbacks.clear_pending, false)
})

test('a message reaches every screen of the web view, and is taken off', async () => {
	await host.press('message', { text: 'Places  please,\nAct 2' })
	const shown = await waitFor(async () => {
		const screens = await corvane.screens()
		return screens.message !== '' && screens
	}, 5000, 'the message on the screens')
	// Cleaned as a typed message is: one line, single spaces.
	assert.equal(shown.message, 'Places please, Act 2')
	await host.press('message', { text: '' })
	await waitFor(async () => (await corvane.screens()).message === '', 5000, 'the message taken off')
	// Nothing of the show changed.
	assert.equal((await corvane.savedEvents()).length, 0)
})

test('offline within two missed heartbeats after Corvane is killed, and back when it returns', async () => {
	await host.placeFeedback('offline')
	await waitFor(() => host.feedbacks.offline === false, 5000, 'online')
	assert.equal(host.variables.connection, 'ONLINE')
	await sleep(HEARTBEAT_MS)
	const killedAt = Date.now()
	await corvane.kill()
	await waitFor(() => host.feedbacks.offline === true, 10000, 'offline')
	const silent = Date.now() - killedAt
	assert.ok(silent <= 2 * HEARTBEAT_MS + OFFLINE_MARGIN_MS + 1500, `offline after ${silent} ms`)
	assert.equal(host.status.status, 'connection_failure')
	assert.equal(host.variables.connection, 'OFFLINE')

	await corvane.start()
	await waitFor(() => host.feedbacks.offline === false, 10000, 'online again')
	assert.equal(host.status.status, 'ok')
	assert.equal(host.variables.connection, 'ONLINE')
	// And the buttons act again.
	await host.press('start')
	await waitFor(() => host.variables.state === 'RUNNING', 5000, 'RUNNING again')
})
