// The Companion module instance: one connection to one Corvane, its
// settings, and the actions, variables, feedbacks and presets that
// definitions.js describes.

import { InstanceBase, InstanceStatus, Regex } from '@companion-module/base'

import { CorvaneConnection, DEFAULT_PORT, VALUE_IDS } from './connection.js'
import {
	CLEAR_WINDOW_MS,
	VARIABLES,
	actionDefinitions,
	feedbackDefinitions,
	presetDefinitions,
} from './definitions.js'

export class CorvaneInstance extends InstanceBase {
	connection = null
	#config = {}
	#clearTimer = null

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
					'control strip). OSC ARMED must be on in Corvane for the buttons to act and for the ' +
					'subscription to be taken.',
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
		this.updateStatus(InstanceStatus.Connecting, `Subscribing to ${this.#config.host}:${this.#config.port}`)
		const blank = Object.fromEntries(VALUE_IDS.map((id) => [id, '']))
		this.setVariableValues({ ...blank, connection: 'OFFLINE', clear_pending: 0 })

		const connection = new CorvaneConnection(this.#config)
		connection.on('values', (changed) => {
			this.setVariableValues(changed)
			if ('running' in changed) this.checkFeedbacks('running', 'stopped')
		})
		connection.on('online', () => {
			this.updateStatus(InstanceStatus.Ok)
			this.setVariableValues({ connection: 'ONLINE' })
			this.checkFeedbacks('running', 'stopped', 'offline')
		})
		connection.on('offline', () => {
			this.updateStatus(
				InstanceStatus.ConnectionFailure,
				`No heartbeat from ${this.#config.host}:${this.#config.port}`,
			)
			this.setVariableValues({ connection: 'OFFLINE' })
			this.checkFeedbacks('running', 'stopped', 'offline')
		})
		connection.on('error', (error) => this.log('warn', `Corvane: ${error.message}`))
		this.connection = connection
		try {
			await connection.open()
		} catch (error) {
			this.updateStatus(InstanceStatus.UnknownError, error.message)
		}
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
