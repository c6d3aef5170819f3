// The module's entry point, as Companion starts it.

import { runEntrypoint } from '@companion-module/base'

import { CorvaneInstance } from './instance.js'

runEntrypoint(CorvaneInstance, [])
