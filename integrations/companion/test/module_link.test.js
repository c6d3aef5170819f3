// The module as Companion runs it (its entry point in a child process,
// driven by the stand-in host) where the real program cannot be put in the
// state a test needs: a host name that does not resolve, then one that
// does; a Corvane with OSC ARMED off; its screens' blackout, message and
// countdown colour. Corvane there is a peer on 127.0.0.1 speaking its
// feedback (support/corvane_peer.js).

import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'

import { CompanionHost } from './support/companion_host.js'
import { CorvanePeer } from './support/corvane_peer.js'
import { sleep, waitFor } from './support/corvane.js'

const BAD_HOST = 'corvane-test.invalid'
const peer = new CorvanePeer({ paceMs: 200 })
const host = new CompanionHost()

before(async () => {
	await peer.start()
	await host.start({ host: BAD_HOST, port: peer.port })
})
after(async () => {
	await host.stop()
	await peer.stop()
})

test('a host name that does not resolve: one clear status and one warning, then back once it resolves', async () => {
	await waitFor(() => host.status?.message === `cannot resolve ${BAD_HOST}`, 5000, 'the status')
	assert.equal(host.status.status, 'connection_failure')
	// Not a warning every second: one, however long it lasts.
	await sleep(3500)
	const warnings = host.logLines('warn')
	assert.equal(warnings.length, 1, warnings.join(''))
	assert.match(warnings[0], new RegExp(`cannot resolve ${BAD_HOST.replaceAll('.', '\\.')}`))
	assert.equal(host.status.message, `cannot resolve ${BAD_HOST}`)
	assert.equal(host.variables.connection, 'OFFLINE')

	// A press meanwhile says why nothing happens.
	await host.press('start')
	assert.match(host.logLines('warn').at(-1), /^warn: START not sent: cannot resolve corvane-test\.invalid/)

	// The name fixed in the connection's settings ("localhost" resolves
	// everywhere): online.
	await host.placeFeedback('offline')
	await host.reconfigure({ host: 'localhost', port: peer.port })
	await waitFor(() => host.status?.status === 'ok', 5000, 'online')
	await waitFor(() => host.feedbacks.offline === false, 5000, 'the offline feedback off')
	assert.equal(host.variables.connection, 'ONLINE')
})

test('OSC ARMED off: "Corvane is not armed", and a press says it was ignored', async () => {
	await host.placeFeedback('disarmed')
	await waitFor(() => host.status?.status === 'ok', 5000, 'online')
	await waitFor(() => host.feedbacks.disarmed === false, 5000, 'the disarmed feedback placed')

	peer.set({ armed: 0 })
	await waitFor(() => host.status?.status === 'unknown_warning', 5000, 'the warning')
	assert.match(host.status.message, /^Corvane is not armed/)
	await waitFor(() => host.feedbacks.disarmed === true, 5000, 'the disarmed feedback')
	assert.equal(host.variables.armed, 0)
	assert.equal(host.variables.connection, 'ONLINE')

	const sent = peer.messages('/stop').length
	await host.press('stop')
	await waitFor(() => /STOP ignored: Corvane is not armed/.test(host.logLines('warn').at(-1) ?? ''), 5000, 'the log line')
	assert.equal(host.status.message, 'Corvane is not armed: STOP was ignored')
	// Sent all the same: were Corvane armed meanwhile, it would act.
	await waitFor(() => peer.messages('/stop').length === sent + 1, 5000, 'STOP at Corvane')

	peer.set({ armed: 1 })
	await waitFor(() => host.status?.status === 'ok', 5000, 'armed again')
	await waitFor(() => host.feedbacks.disarmed === false, 5000, 'the disarmed feedback off')
})

test('the blackout action toggles by what Corvane said, and its feedback follows', async () => {
	await host.placeFeedback('blackout')
	await waitFor(() => host.feedbacks.blackout === false, 5000, 'no blackout')
	const sent = () => peer.messages('/corvane/blackout').map((message) => message.args[0])

	await host.press('blackout', { mode: 'toggle' })
	await waitFor(() => sent().length === 1, 5000, 'the first blackout')
	assert.deepEqual(sent(), [1])
	peer.set({ blackout: 1 })
	await waitFor(() => host.feedbacks.blackout === true, 5000, 'the blackout feedback')
	assert.equal(host.variables.blackout, 1)

	await host.press('blackout', { mode: 'toggle' })
	await host.press('blackout', { mode: 'on' })
	await host.press('blackout', { mode: 'off' })
	await waitFor(() => sent().length === 4, 5000, 'three more')
	assert.deepEqual(sent(), [1, 0, 1, 0])
	peer.set({ blackout: 0 })
	await waitFor(() => host.feedbacks.blackout === false, 5000, 'the blackout feedback off')
})

test('the countdown colour and the message have feedbacks', async () => {
	await host.placeFeedback('countdown_level', 'amber', { level: 'warning' })
	await host.placeFeedback('countdown_level', 'red', { level: 'danger' })
	await host.placeFeedback('message_shown')
	peer.set({ countdown: 'INTERVAL 01:40', countdown_level: 'warning' })
	await waitFor(() => host.feedbacks.amber === true && host.feedbacks.red === false, 5000, 'amber')
	peer.set({ countdown: 'INTERVAL +00:05', countdown_level: 'danger' })
	await waitFor(() => host.feedbacks.red === true && host.feedbacks.amber === false, 5000, 'red')
	assert.equal(host.variables.countdown, 'INTERVAL +00:05')
	// No countdown, no colour.
	peer.set({ countdown: '', countdown_level: '' })
	await waitFor(() => host.feedbacks.red === false, 5000, 'no colour')

	await waitFor(() => host.feedbacks.message_shown === false, 5000, 'no message')
	peer.set({ message: 'HOLD' })
	await waitFor(() => host.feedbacks.message_shown === true, 5000, 'the message feedback')
	assert.equal(host.variables.message, 'HOLD')
	peer.set({ message: '' })
	await waitFor(() => host.feedbacks.message_shown === false, 5000, 'the message feedback off')
})

test('the plan and the clock check: their variables, past the curfew and the clock not OK', async () => {
	await host.placeFeedback('past_curfew')
	await host.placeFeedback('clock_not_ok')
	// Without a plan or a check Corvane sends neither: both off, the
	// variables empty.
	await waitFor(() => host.feedbacks.past_curfew === false && host.feedbacks.clock_not_ok === false, 5000, 'off')
	assert.equal(host.variables.plan_segment, '')
	assert.equal(host.variables.clock_status, '')

	peer.set({
		'plan/segment': 'Act 2',
		'plan/over_s': 130,
		'plan/projected_down': '22:14:05',
		'plan/curfew_margin_s': 600,
		'clock/status': 'ok',
		'clock/offset_ms': 12,
	})
	await waitFor(() => host.variables.plan_curfew_margin_s === 600, 5000, 'the plan variables')
	assert.equal(host.variables.plan_segment, 'Act 2')
	assert.equal(host.variables.plan_over_s, 130)
	assert.equal(host.variables.plan_projected_down, '22:14:05')
	await waitFor(() => host.variables.clock_offset_ms === 12, 5000, 'the clock variables')
	assert.equal(host.variables.clock_status, 'ok')
	assert.equal(host.feedbacks.past_curfew, false)
	assert.equal(host.feedbacks.clock_not_ok, false)

	// The projection passes the curfew; the clock is found 2.5 s slow.
	peer.set({ 'plan/curfew_margin_s': -45, 'clock/status': 'off', 'clock/offset_ms': -2500 })
	await waitFor(() => host.feedbacks.past_curfew === true, 5000, 'past the curfew')
	await waitFor(() => host.feedbacks.clock_not_ok === true, 5000, 'the clock not OK')
	assert.equal(host.variables.clock_offset_ms, -2500)
	peer.set({ 'clock/status': 'unchecked', 'clock/offset_ms': 0 })
	await waitFor(() => host.variables.clock_status === 'unchecked', 5000, 'unchecked')
	assert.equal(host.feedbacks.clock_not_ok, true)

	// The plan goes: Corvane clears its segment, and the margin goes too.
	peer.set({ 'plan/segment': '', 'plan/over_s': 0, 'plan/projected_down': '' })
	await waitFor(() => host.feedbacks.past_curfew === false, 5000, 'no plan, not past the curfew')
	assert.equal(host.variables.plan_curfew_margin_s, '')
	peer.set({ 'clock/status': 'ok' })
	await waitFor(() => host.feedbacks.clock_not_ok === false, 5000, 'the clock OK again')
})
