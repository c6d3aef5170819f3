// What the module offers Companion: actions, variables, feedbacks and the
// preset buttons, each built for one module instance.

import { combineRgb } from '@companion-module/base'

const WHITE = combineRgb(255, 255, 255)
const BLACK = combineRgb(0, 0, 0)
const GREEN = combineRgb(0, 153, 51)
const RED = combineRgb(204, 0, 0)
const AMBER = combineRgb(230, 140, 0)
const DARK_RED = combineRgb(90, 0, 0)
const GREY = combineRgb(60, 60, 60)
const PURPLE = combineRgb(110, 40, 140)

// The feedbacks that follow each value Corvane sends.
export const FEEDBACKS_OF_VALUE = {
	running: ['running', 'stopped'],
	armed: ['disarmed'],
	countdown: ['countdown_level'],
	countdown_level: ['countdown_level'],
	message: ['message_shown'],
	blackout: ['blackout'],
	plan_segment: ['past_curfew'],
	plan_curfew_margin_s: ['past_curfew'],
	clock_status: ['clock_not_ok'],
}

// How long CLEAR waits for its second press.
export const CLEAR_WINDOW_MS = 3000

export const VARIABLES = [
	{ variableId: 'timer', name: 'Show timer (HH:MM:SS)' },
	{ variableId: 'timer_seconds', name: 'Show timer in whole seconds' },
	{ variableId: 'clock', name: 'Wall clock (HH:MM:SS)' },
	{ variableId: 'running', name: 'Running (1) or stopped (0)' },
	{ variableId: 'state', name: 'RUNNING or STOPPED' },
	{ variableId: 'last_event', name: 'Last log row' },
	{ variableId: 'marker_number', name: 'Last marker number (0 for a cue marker)' },
	{ variableId: 'marker_name', name: 'Last marker name' },
	{ variableId: 'total_running', name: 'Total running time (HH:MM:SS), counting on while the timer runs' },
	{ variableId: 'total_playing', name: 'Total playing time (HH:MM:SS), counting on while the timer runs' },
	{ variableId: 'countdown', name: 'Countdown under the show clock ("INTERVAL 12:34", empty for none)' },
	{ variableId: 'countdown_level', name: 'Countdown colour: normal, warning or danger' },
	{ variableId: 'call', name: 'Next call and the time to it, or the call just made' },
	{ variableId: 'message', name: 'Message on the screens' },
	{ variableId: 'blackout', name: 'Screens blacked out (1) or not (0)' },
	{ variableId: 'armed', name: 'OSC ARMED on in Corvane (1) or off (0)' },
	{ variableId: 'plan_segment', name: 'Plan: the current segment ("Act 1", "Interval", "Before curtain"; empty without a plan)' },
	{ variableId: 'plan_over_s', name: 'Plan: seconds the projected curtain down is later than planned (negative: earlier)' },
	{ variableId: 'plan_projected_down', name: 'Plan: the projected curtain down (HH:MM:SS)' },
	{ variableId: 'plan_curfew_margin_s', name: 'Plan: seconds from the projected down to the curfew (negative: past it; empty without one)' },
	{ variableId: 'clock_status', name: 'Clock check: ok, off or unchecked' },
	{ variableId: 'clock_offset_ms', name: 'Clock check: the system clock less the time server, ms (positive: ahead)' },
	{ variableId: 'connection', name: 'ONLINE or OFFLINE' },
	{ variableId: 'clear_pending', name: 'CLEAR waits for its second press (1) or not (0)' },
]

// What the blackout action does.
export const BLACKOUT_MODES = [
	{ id: 'toggle', label: 'Toggle' },
	{ id: 'on', label: 'On: black out every screen' },
	{ id: 'off', label: 'Off: bring the screens back' },
]

// The countdown's colours, as Corvane's screens show them.
export const COUNTDOWN_LEVELS = [
	{ id: 'normal', label: 'Normal' },
	{ id: 'warning', label: 'Warning (amber)' },
	{ id: 'danger', label: 'Danger (red, and in overtime)' },
]

// Whether the blackout action in `mode` turns it on, given whether it is on.
export function blackoutWanted(mode, on) {
	if (mode === 'on') return true
	if (mode === 'off') return false
	return !on
}

// `instance` has: connection (a CorvaneConnection), command(name, send)
// (sends one command and says so when it cannot act), clearPending(),
// armClear(), disarmClear().
export function actionDefinitions(instance) {
	return {
		start: {
			name: 'START: start or resume the show timer',
			options: [],
			callback: () => instance.command('START', (link) => link.start()),
		},
		stop: {
			name: 'STOP: stop the show timer',
			options: [],
			callback: () => instance.command('STOP', (link) => link.stop()),
		},
		mark: {
			name: 'MARK: add a marker to the log',
			options: [
				{
					type: 'textinput',
					id: 'name',
					label: 'Name (empty: "Marker <number>")',
					default: '',
					useVariables: true,
				},
			],
			callback: async (action, context) => {
				const name = await context.parseVariablesInString(String(action.options.name ?? ''))
				instance.command('MARK', (link) => link.mark(name))
			},
		},
		reset: {
			name: 'RESET: stop the show timer and set it to 00:00:00',
			options: [],
			callback: () => instance.command('RESET', (link) => link.reset()),
		},
		message: {
			name: 'Message to the screens (empty: take it off)',
			description:
				"Shows the text on every page of Corvane's web view, over the clocks, until another " +
				'message or an empty one.',
			options: [
				{
					type: 'textinput',
					id: 'text',
					label: 'Message (up to 120 characters; empty clears)',
					default: '',
					useVariables: true,
				},
			],
			callback: async (action, context) => {
				const text = await context.parseVariablesInString(String(action.options.text ?? ''))
				instance.command('The message', (link) => link.message(text))
			},
		},
		blackout: {
			name: 'Blackout: black out every screen, or bring them back',
			description:
				"Every page of Corvane's web view goes black (a transparent overlay stays transparent) " +
				'until the blackout ends. Toggle goes by what Corvane last said.',
			options: [
				{
					type: 'dropdown',
					id: 'mode',
					label: 'Blackout',
					default: 'toggle',
					choices: BLACKOUT_MODES,
				},
			],
			callback: (action) => {
				const on = Number(instance.connection?.values?.blackout) === 1
				const wanted = blackoutWanted(String(action.options.mode ?? 'toggle'), on)
				instance.command(wanted ? 'BLACKOUT' : 'Blackout off', (link) => link.blackout(wanted))
			},
		},
		clear: {
			name: 'CLEAR: clear the whole show (press twice within 3 seconds)',
			description:
				'The first press arms it (the button turns red with the preset); a second press within ' +
				'3 seconds clears the log and the timer in Corvane. Corvane itself does not ask again.',
			options: [],
			callback: () => {
				if (instance.clearPending()) {
					instance.disarmClear()
					instance.command('CLEAR', (link) => link.clear())
				} else {
					instance.armClear()
				}
			},
		},
	}
}

export function feedbackDefinitions(instance) {
	const online = () => instance.connection?.online === true
	const value = (id) => instance.connection?.values?.[id]
	return {
		running: {
			type: 'boolean',
			name: 'The show timer runs',
			defaultStyle: { bgcolor: GREEN, color: WHITE },
			options: [],
			callback: () => online() && Number(value('running')) === 1,
		},
		stopped: {
			type: 'boolean',
			name: 'The show timer is stopped',
			defaultStyle: { bgcolor: AMBER, color: BLACK },
			options: [],
			callback: () => online() && value('running') !== undefined && Number(value('running')) === 0,
		},
		offline: {
			type: 'boolean',
			name: 'Corvane is offline (no heartbeat, or its host name does not resolve)',
			defaultStyle: { bgcolor: DARK_RED, color: WHITE, text: 'CORVANE\\nOFFLINE' },
			options: [],
			callback: () => !online(),
		},
		disarmed: {
			type: 'boolean',
			name: 'Corvane is not armed (OSC ARMED off: it takes no command)',
			defaultStyle: { bgcolor: PURPLE, color: WHITE, text: 'NOT\\nARMED' },
			options: [],
			callback: () => instance.connection?.disarmed === true,
		},
		countdown_level: {
			type: 'boolean',
			name: "The countdown shows this colour (the screens' normal, warning or danger)",
			defaultStyle: { bgcolor: RED, color: WHITE },
			options: [
				{
					type: 'dropdown',
					id: 'level',
					label: 'Colour',
					default: 'danger',
					choices: COUNTDOWN_LEVELS,
				},
			],
			callback: (feedback) =>
				online() && value('countdown') !== '' && value('countdown') !== undefined &&
				value('countdown_level') === String(feedback.options.level ?? 'danger'),
		},
		message_shown: {
			type: 'boolean',
			name: 'A message is on the screens',
			defaultStyle: { bgcolor: AMBER, color: BLACK },
			options: [],
			callback: () => online() && String(value('message') ?? '') !== '',
		},
		blackout: {
			type: 'boolean',
			name: 'The screens are blacked out',
			defaultStyle: { bgcolor: WHITE, color: BLACK },
			options: [],
			callback: () => online() && Number(value('blackout')) === 1,
		},
		past_curfew: {
			type: 'boolean',
			name: 'The curtain is projected to come down past the curfew',
			defaultStyle: { bgcolor: RED, color: WHITE, text: 'PAST\\nCURFEW' },
			options: [],
			callback: () => {
				const margin = value('plan_curfew_margin_s')
				return (
					online() && String(value('plan_segment') ?? '') !== '' && typeof margin === 'number' && margin < 0
				)
			},
		},
		clock_not_ok: {
			type: 'boolean',
			name: "Corvane's clock is not OK (off against the time server, or unchecked)",
			defaultStyle: { bgcolor: AMBER, color: BLACK, text: 'CLOCK\\nNOT OK' },
			options: [],
			callback: () => {
				const status = String(value('clock_status') ?? '')
				return online() && status !== '' && status !== 'ok'
			},
		},
		clear_pending: {
			type: 'boolean',
			name: 'CLEAR waits for its second press',
			defaultStyle: { bgcolor: RED, color: WHITE, text: 'CLEAR?\\nPRESS AGAIN' },
			options: [],
			callback: () => instance.clearPending(),
		},
	}
}

function button(category, name, text, actionId, options = {}, feedbacks = [], style = {}) {
	return {
		type: 'button',
		category,
		name,
		style: { text, size: '18', color: WHITE, bgcolor: BLACK, ...style },
		steps: [{ down: actionId ? [{ actionId, options }] : [], up: [] }],
		feedbacks,
	}
}

const offlineFeedback = { feedbackId: 'offline', options: {}, style: { bgcolor: DARK_RED, color: WHITE } }
const disarmedFeedback = { feedbackId: 'disarmed', options: {}, style: { bgcolor: PURPLE, color: WHITE } }
// On every button that sends a command: offline wins over not armed.
const commandFeedbacks = [disarmedFeedback, offlineFeedback]

// `label` is the connection's name in Companion, which its variables carry.
export function presetDefinitions(label) {
	const v = (id) => `$(${label}:${id})`
	return {
		start: button('Transport', 'START', 'START', 'start', {}, [
			{ feedbackId: 'running', options: {}, style: { bgcolor: GREEN, color: WHITE } },
			...commandFeedbacks,
		]),
		stop: button('Transport', 'STOP', 'STOP', 'stop', {}, [
			{ feedbackId: 'stopped', options: {}, style: { bgcolor: AMBER, color: BLACK } },
			...commandFeedbacks,
		]),
		mark: button('Transport', 'MARK', 'MARK', 'mark', { name: '' }, commandFeedbacks),
		reset: button('Transport', 'RESET', 'RESET', 'reset', {}, commandFeedbacks),
		places: button('Screens', 'Message: PLACES', 'SAY\\nPLACES', 'message', { text: 'PLACES PLEASE' }, [
			{ feedbackId: 'message_shown', options: {}, style: { bgcolor: AMBER, color: BLACK } },
			...commandFeedbacks,
		]),
		hold: button('Screens', 'Message: HOLD', 'SAY\\nHOLD', 'message', { text: 'HOLD' }, [
			{ feedbackId: 'message_shown', options: {}, style: { bgcolor: AMBER, color: BLACK } },
			...commandFeedbacks,
		]),
		unsay: button('Screens', 'Take the message off', 'MESSAGE\\nOFF', 'message', { text: '' }, commandFeedbacks),
		blackout: button('Screens', 'Blackout (toggle)', 'BLACK\\nOUT', 'blackout', { mode: 'toggle' }, [
			{ feedbackId: 'blackout', options: {}, style: { bgcolor: WHITE, color: BLACK, text: 'SCREENS\\nDARK' } },
			...commandFeedbacks,
		]),
		clear: button('Transport', 'CLEAR (press twice)', 'CLEAR', 'clear', {}, [
			{ feedbackId: 'clear_pending', options: {}, style: { bgcolor: RED, color: WHITE, text: 'CLEAR?\\nAGAIN' } },
			...commandFeedbacks,
		]),
		timer: button(
			'Display',
			'Show timer, green while it runs',
			v('timer'),
			null,
			{},
			[
				{ feedbackId: 'running', options: {}, style: { bgcolor: GREEN, color: WHITE } },
				{ feedbackId: 'offline', options: {}, style: { bgcolor: DARK_RED, color: WHITE, text: 'OFFLINE' } },
			],
			{ size: '18', bgcolor: GREY },
		),
		clock: button('Display', 'Wall clock', v('clock'), null, {}, [offlineFeedback], {
			size: '18',
			bgcolor: GREY,
		}),
		last_marker: button(
			'Display',
			'Last marker',
			`#${v('marker_number')}\\n${v('marker_name')}`,
			null,
			{},
			[offlineFeedback],
			{ size: '14', bgcolor: GREY },
		),
		totals: button(
			'Display',
			'Totals: running and playing',
			`RUN ${v('total_running')}\\nPLAY ${v('total_playing')}`,
			null,
			{},
			[offlineFeedback],
			{ size: '7', bgcolor: GREY },
		),
		countdown: button(
			'Display',
			'Countdown, amber and red as on the screens',
			v('countdown'),
			null,
			{},
			[
				{ feedbackId: 'countdown_level', options: { level: 'warning' }, style: { bgcolor: AMBER, color: BLACK } },
				{ feedbackId: 'countdown_level', options: { level: 'danger' }, style: { bgcolor: RED, color: WHITE } },
				offlineFeedback,
			],
			{ size: '14', bgcolor: GREY },
		),
		message: button(
			'Display',
			'The message on the screens',
			v('message'),
			null,
			{},
			[{ feedbackId: 'message_shown', options: {}, style: { bgcolor: AMBER, color: BLACK } }, offlineFeedback],
			{ size: '7', bgcolor: GREY },
		),
		plan: button(
			'Display',
			'Plan: projected curtain down, red past the curfew',
			`DOWN\\n${v('plan_projected_down')}`,
			null,
			{},
			[{ feedbackId: 'past_curfew', options: {}, style: { bgcolor: RED, color: WHITE } }, offlineFeedback],
			{ size: '14', bgcolor: GREY },
		),
		clock_check: button(
			'Display',
			'Clock check, amber when not OK',
			`CLOCK\\n${v('clock_status')}`,
			null,
			{},
			[{ feedbackId: 'clock_not_ok', options: {}, style: { bgcolor: AMBER, color: BLACK } }, offlineFeedback],
			{ size: '14', bgcolor: GREY },
		),
		connection: button(
			'Display',
			'Connection',
			`CORVANE\\n${v('connection')}`,
			null,
			{},
			[{ ...disarmedFeedback, style: { ...disarmedFeedback.style, text: 'CORVANE\\nNOT ARMED' } }, offlineFeedback],
			{ size: '14', bgcolor: GREEN },
		),
	}
}
