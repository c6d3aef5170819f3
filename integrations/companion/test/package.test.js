// The module as Companion installs it: "npm run package" builds pkg.tgz with
// the module tools' companion-module-build; the archive is unpacked into a
// folder of its own (no node_modules anywhere above it) and loaded as the
// module host loads a module: its companion/manifest.json read and checked,
// its entry point found from the manifest and started with the host API,
// where it registers, takes its configuration, offers what the sources
// offer and acts on a press.

import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { after, before, test } from 'node:test'

import { validateManifest } from '@companion-module/base'

import { VARIABLES, actionDefinitions, feedbackDefinitions } from '../src/definitions.js'
import { CompanionHost } from './support/companion_host.js'
import { CorvanePeer } from './support/corvane_peer.js'
import { waitFor } from './support/corvane.js'

const run = promisify(execFile)
const moduleRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const npm = process.env.CORVANE_NPM || 'npm'

let unpacked = '' // the folder the archive was unpacked into
let pkg = '' // its pkg/ folder
const peer = new CorvanePeer({ paceMs: 200 })
const host = new CompanionHost()

async function readJson(file) {
	return JSON.parse(await fs.readFile(file, 'utf8'))
}

before(async () => {
	await fs.rm(path.join(moduleRoot, 'pkg.tgz'), { force: true })
	await run(npm, ['run', 'package', '--silent'], { cwd: moduleRoot, timeout: 240000, maxBuffer: 16 << 20 })
	unpacked = await fs.mkdtemp(path.join(os.tmpdir(), 'corvane-module-'))
	await run('tar', ['-xzf', path.join(moduleRoot, 'pkg.tgz'), '-C', unpacked])
	pkg = path.join(unpacked, 'pkg')
	await peer.start()
})
after(async () => {
	await host.stop()
	await peer.stop()
	if (unpacked) await fs.rm(unpacked, { recursive: true, force: true })
})

test('the archive holds the bundled module, its manifest and its help', async () => {
	const { stdout } = await run('tar', ['-tzf', path.join(moduleRoot, 'pkg.tgz')])
	const entries = stdout.split('\n').filter((line) => line !== '').sort()
	assert.deepEqual(entries, [
		'pkg/',
		'pkg/companion/',
		'pkg/companion/HELP.md',
		'pkg/companion/manifest.json',
		'pkg/main.js',
		'pkg/package.json',
	])
	const help = await fs.readFile(path.join(pkg, 'companion', 'HELP.md'), 'utf8')
	assert.equal(help, await fs.readFile(path.join(moduleRoot, 'companion', 'HELP.md'), 'utf8'))
	// Everything is bundled: the package needs nothing installed.
	const packageJson = await readJson(path.join(pkg, 'package.json'))
	assert.deepEqual(packageJson.dependencies, {})
	assert.equal(packageJson.type, 'commonjs')
})

test('the manifest is one the host takes', async () => {
	const manifest = await readJson(path.join(pkg, 'companion', 'manifest.json'))
	validateManifest(manifest) // throws on a manifest the host refuses
	const sources = await readJson(path.join(moduleRoot, 'package.json'))
	const base = await readJson(path.join(moduleRoot, 'node_modules', '@companion-module', 'base', 'package.json'))
	assert.equal(manifest.id, 'hollinfold-corvane')
	assert.equal(manifest.version, sources.version)
	assert.equal(manifest.runtime.type, 'node18')
	assert.equal(manifest.runtime.api, 'nodejs-ipc')
	// The host starts only a module of an API version it speaks: the base
	// library's that the module was built with.
	assert.equal(manifest.runtime.apiVersion, base.version)
	assert.equal(manifest.runtime.entrypoint, '../main.js')
	await fs.access(path.resolve(pkg, 'companion', manifest.runtime.entrypoint))
	assert.ok(manifest.maintainers.length > 0)
	assert.deepEqual(manifest.products, ['Corvane'])
})

test('the packaged entry point registers with the host, offers what the sources offer and acts', async () => {
	const manifestPath = path.join(pkg, 'companion', 'manifest.json')
	const manifest = await readJson(manifestPath)
	await host.start(
		{ host: '127.0.0.1', port: peer.port },
		'corvane',
		{ entrypoint: path.resolve(path.dirname(manifestPath), manifest.runtime.entrypoint), manifest: manifestPath },
	)
	const stub = { connection: null, clearPending: () => false }
	assert.deepEqual(
		host.definitions.actions.map((action) => action.id),
		Object.keys(actionDefinitions(stub)),
	)
	assert.deepEqual(
		host.definitions.feedbacks.map((feedback) => feedback.id),
		Object.keys(feedbackDefinitions(stub)),
	)
	assert.deepEqual(
		host.definitions.variables.map((variable) => variable.id),
		VARIABLES.map((variable) => variable.variableId),
	)
	// The connection's settings, as the host asks for them to edit them.
	const { fields } = await host.call('getConfigFields', {})
	assert.deepEqual(
		fields.map((field) => field.id),
		['info', 'host', 'port'],
	)
	await waitFor(() => host.status?.status === 'ok', 10000, 'online')
	await host.press('start')
	await waitFor(() => peer.messages('/start').length === 1, 5000, 'START at Corvane')
})

test('the help and the manual name every variable', async () => {
	const help = await fs.readFile(path.join(moduleRoot, 'companion', 'HELP.md'), 'utf8')
	const manual = await fs.readFile(path.join(moduleRoot, '..', '..', 'docs', 'companion.md'), 'utf8')
	for (const { variableId } of VARIABLES) {
		assert.ok(help.includes(`\`${variableId}\``), `HELP.md names ${variableId}`)
		assert.ok(manual.includes(`\`${variableId}\``), `docs/companion.md names ${variableId}`)
	}
})
