// The module against the real program for what the window acts on and
// tells: the blackout action blacks out every screen of the web view and its
// feedback follows; the totals tick during an act as the screens' do; the
// subscription says that Corvane is armed.

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { CompanionHost } from './support/companion_host.js'
import { Corvane, waitFor } from './support/corvane.js'

const corvane = new Corvane({ heartbeatMs: 250 })
const host = new CompanionHost()

function seconds(text) {
	const [h, m, s] = String(text).split(':').map(Number)
	return h * 3600 + m * 60 + s
}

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

test('Corvane says it is armed', async () => {
	// Online may come before the full state's last value has been read.
	await waitFor(() => host.variables.armed === 1, 5000, 'armed 1')
})

test('the blackout action blacks out every screen and brings them back; its feedback follows', async () => {
	await host.placeFeedback('blackout')
	await host.press('blackout', { mode: 'on' })
	await waitFor(async () => (await corvane.screens()).blackout === true, 5000, 'the screens blacked out')
	await waitFor(() => host.feedbacks.blackout === true && host.variables.blackout === 1, 5000, 'the feedback')
	await host.press('blackout', { mode: 'toggle' })
	await waitFor(async () => (await corvane.screens()).blackout === false, 5000, 'the screens back')
	await waitFor(() => host.feedbacks.blackout === false, 5000, 'the feedback off')
	// Nothing of the show changed.
	assert.equal((await corvane.savedEvents()).length, 0)
})

test('the totals tick during an act', async () => {
	await host.press('start')
	await waitFor(() => host.variables.state === 'RUNNING', 5000, 'RUNNING')
	const first = { running: seconds(host.variables.total_running), playing: seconds(host.variables.total_playing) }
	await waitFor(
		() =>
			seconds(host.variables.total_running) >= first.running + 2 &&
			seconds(host.variables.total_playing) >= first.playing + 2,
		6000,
		'both totals two seconds on',
	)
	await host.press('stop')
	await waitFor(() => host.variables.state === 'STOPPED', 5000, 'STOPPED')
})
