// The Companion module instance: one connection to one Corvane, its
// settings, and the actions, variables, feedbacks and presets that
// definitions.js describes.

import { InstanceBase, InstanceStatus, Regex } from '@companion-module/base'

import { CorvaneConnection, DEFAULT_PORT, VALUE_IDS } from './connection.js'
import {
	CLEAR_WINDOW_MS,
	FEEDBACKS_OF_VALUE,
	VARIABLES,
	actionDefinitions,
	feedbackDefinitions,
	presetDefinitions,
} from './definitions.js'

export const NOT_ARMED = 'Corvane is not armed'

// The status the module shows for a link: [status, message].
export function linkStatus(connection, host, port) {
	if (!connection) return [InstanceStatus.Disconnected, '']
	if (connection.unresolved !== null && !connection.online)
		return [InstanceStatus.ConnectionFailure, `cannot resolve ${host}`]
	if (!connection.online) return [InstanceStatus.ConnectionFailure, `No heartbeat from ${host}:${port}`]
	if (connection.disarmed) return [InstanceStatus.UnknownWarning, `${NOT_ARMED} (OSC ARMED is off in Corvane)`]
	return [InstanceStatus.Ok, '']
}

export class CorvaneInstance extends InstanceBase {
	connection = null
	#config = {}
	#clearTimer = null
	#status = null // [status, message] as last shown
	#lastError = '' // the link's last error, logged once

	async init(config) {
		this.setActionDefinitions(actionDefinitions(this))
		this.setFeedbackDefinitions(feedbackDefinitions(this))
		this.setVariableDefinitions(VARIABLES)
		await this.#connect(config)
	}

	async configUpdated(config) {
		await this.#connect(config)
	}

	async destroy() {
		this.disarmClear()
		await this.#disconnect()
	}

	getConfigFields() {
		return [
			{
				type: 'static-text',
				id: 'info',
				width: 12,
				label: 'Corvane',
				value:
					'The machine that runs Corvane and its OSC receive port (53001 unless changed in its ' +
					'control strip). OSC ARMED must be on in Corvane for the buttons to act; while it is off ' +
					'the connection says "Corvane is not armed".',
			},
			{
				type: 'textinput',
				id: 'host',
				label: 'Corvane host (IPv4 address or name)',
				width: 8,
				default: '127.0.0.1',
				regex: Regex.HOSTNAME,
			},
			{
				type: 'number',
				id: 'port',
				label: 'OSC receive port',
				width: 4,
				min: 1,
				max: 65535,
				default: DEFAULT_PORT,
			},
		]
	}

	// Sends one command through `send(connection)`, and says so in the log
	// (and the status) when it cannot act: the host does not resolve,
	// Corvane is silent, or OSC ARMED is off there (Corvane then ignores
	// it; it is sent all the same, should Corvane have been armed since).
	command(name, send) {
		const connection = this.connection
		if (!connection) return
		const { host, port } = this.#config
		if (!send(connection)) {
			this.log('warn', `${name} not sent: cannot resolve ${host}`)
			return
		}
		if (!connection.online) {
			this.log('warn', `${name} sent, but Corvane at ${host}:${port} does not answer`)
		} else if (connection.disarmed) {
			this.log('warn', `${name} ignored: ${NOT_ARMED} (OSC ARMED is off in Corvane)`)
			this.#showStatus([InstanceStatus.UnknownWarning, `${NOT_ARMED}: ${name} was ignored`])
		}
	}

	clearPending() {
		return this.#clearTimer !== null
	}

	armClear() {
		this.disarmClear()
		this.#clearTimer = setTimeout(() => this.disarmClear(), CLEAR_WINDOW_MS)
		this.setVariableValues({ clear_pending: 1 })
		this.checkFeedbacks('clear_pending')
	}

	disarmClear() {
		const wasPending = this.#clearTimer !== null
		clearTimeout(this.#clearTimer)
		this.#clearTimer = null
		if (wasPending) {
			this.setVariableValues({ clear_pending: 0 })
			this.checkFeedbacks('clear_pending')
		}
	}

	async #connect(config) {
		await this.#disconnect()
		this.#config = {
			host: String(config?.host ?? '').trim() || '127.0.0.1',
			port: Number(config?.port) || DEFAULT_PORT,
		}
		this.setPresetDefinitions(presetDefinitions(this.label))
		this.#showStatus([InstanceStatus.Connecting, `Subscribing to ${this.#config.host}:${this.#config.port}`])
		const blank = Object.fromEntries(VALUE_IDS.map((id) => [id, '']))
		this.setVariableValues({ ...blank, connection: 'OFFLINE', clear_pending: 0 })

		const connection = new CorvaneConnection(this.#config)
		// Every feedback but CLEAR's, which follows its own timer.
		const everyFeedback = Object.keys(feedbackDefinitions(this)).filter((id) => id !== 'clear_pending')
		connection.on('values', (changed) => {
			this.setVariableValues(changed)
			const feedbacks = new Set(Object.keys(changed).flatMap((id) => FEEDBACKS_OF_VALUE[id] ?? []))
			if (feedbacks.size > 0) this.checkFeedbacks(...feedbacks)
			if ('armed' in changed) this.#updateLinkStatus()
		})
		connection.on('online', () => {
			this.#lastError = ''
			this.#updateLinkStatus()
			this.setVariableValues({ connection: 'ONLINE' })
			this.checkFeedbacks(...everyFeedback)
		})
		connection.on('offline', () => {
			this.#updateLinkStatus()
			this.setVariableValues({ connection: 'OFFLINE' })
			this.checkFeedbacks(...everyFeedback)
		})
		connection.on('unresolved', (reason) => {
			this.log(
				'warn',
				`Corvane: cannot resolve ${this.#config.host} (${reason}); trying again, less often the longer it fails`,
			)
			this.#updateLinkStatus()
		})
		connection.on('resolved', (address) => {
			this.log('info', `Corvane: ${this.#config.host} resolves to ${address} again`)
			this.#updateLinkStatus()
		})
		connection.on('error', (error) => {
			// Said once, not at every retry.
			if (error.message === this.#lastError) return
			this.#lastError = error.message
			this.log('warn', `Corvane: ${error.message}`)
		})
		this.connection = connection
		try {
			await connection.open()
		} catch (error) {
			this.#showStatus([InstanceStatus.UnknownError, error.message])
		}
	}

	#updateLinkStatus() {
		if (this.connection) this.#showStatus(linkStatus(this.connection, this.#config.host, this.#config.port))
	}

	// Shows a status when it differs from the one shown.
	#showStatus([status, message]) {
		if (this.#status && this.#status[0] === status && this.#status[1] === message) return
		this.#status = [status, message]
		this.updateStatus(status, message || null)
	}

	async #disconnect() {
		const connection = this.connection
		this.connection = null
		if (connection) {
			connection.removeAllListeners()
			connection.on('error', () => {}) // what the closing socket says is of no interest
			await connection.close()
		}
	}
}
