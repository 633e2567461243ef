import { reactive } from 'vue'
import type { Option } from './runs'

export type StageName = 'step1' | 'step2' | 'step3'

export interface SeedForm {
  sharpeThreshold: number | null
  fitnessThreshold: number | null
  minLongCount: number | null
  minShortCount: number | null
}

/** A step page's form; a number the user left unset is null, never 0. */
export interface StepForm {
  datasetId: string
  region: string
  delay: number | null
  universe: string
  instrumentType: string
  neutralization: string
  maxRun: number | null
  decay: number | null
  seedQuery: SeedForm
}

export function defaultStepForm(stage: StageName): StepForm {
  return {
    datasetId: '',
    region: 'USA',
    delay: 1,
    universe: 'TOP3000',
    instrumentType: 'EQUITY',
    neutralization: '',
    maxRun: 2000,
    decay: 5,
    seedQuery:
      stage === 'step3'
        ? { sharpeThreshold: 1.0, fitnessThreshold: 0.75, minLongCount: 100, minShortCount: 100 }
        : { sharpeThreshold: 0.75, fitnessThreshold: 0.5, minLongCount: 100, minShortCount: 100 },
  }
}

/** What a step page keeps while the user visits other pages. */
export interface StepPageState {
  form: StepForm
  generationMode: 'default' | 'custom'
  templateText: string
  seedOpen: boolean
  /** The data sets of the last settings that had them (with no delay there is no query). */
  dataSets: Option[]
}

// One state per step for the life of the page load: leaving a step page and coming
// back finds the form as it was left.
const states = new Map<StageName, StepPageState>()

export function stepPageState(stage: StageName): StepPageState {
  let state = states.get(stage)
  if (!state) {
    state = reactive<StepPageState>({
      form: defaultStepForm(stage),
      generationMode: 'default',
      templateText: '',
      seedOpen: false,
      dataSets: [],
    })
    states.set(stage, state)
  }
  return state
}

/** The number a field holds: null for "请选择", an empty field or text that is no number. */
export function numberOrUnset(raw: string): number | null {
  if (raw.trim() === '') return null
  const n = Number(raw)
  return Number.isFinite(n) ? n : null
}

/** The refusal of a start with a number left unset. */
export const unsetNumberText = (label: string) => `请先设置“${label.trim()}”，再添加任务`

/**
 * The seed filter a step-2 or step-3 run used, read from its scope key
 * ("step2:{data set}:{region}:{universe}:{delay}:{type}:{sharpe}:{fitness}:{long}:{short}:…").
 */
export function seedFilterOfScopeKey(scopeKey: unknown): SeedForm | null {
  if (typeof scopeKey !== 'string' || !/^step[23]:/.test(scopeKey)) return null
  const parts = scopeKey.split(':')
  if (parts.length < 10) return null
  const [sharpeThreshold, fitnessThreshold, minLongCount, minShortCount] = parts.slice(6, 10).map(numberOrUnset)
  if ([sharpeThreshold, fitnessThreshold, minLongCount, minShortCount].some((v) => v === null)) return null
  return { sharpeThreshold, fitnessThreshold, minLongCount, minShortCount }
}
