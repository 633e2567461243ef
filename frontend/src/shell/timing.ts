import { invoke } from '../bridge'

export interface RuntimeTimingConfig {
  alphaSyncDetailIntervalMs: number
  alphaSyncPageIntervalMs: number
  alphaSubmitPollIntervalMs: number
}

export const DEFAULT_TIMING: RuntimeTimingConfig = {
  alphaSyncDetailIntervalMs: 350,
  alphaSyncPageIntervalMs: 1200,
  alphaSubmitPollIntervalMs: 5000,
}

let cached: RuntimeTimingConfig = { ...DEFAULT_TIMING }
let loading: Promise<RuntimeTimingConfig> | null = null

/** Keeps the core's value where it is a positive number, else the fall-back. */
export function mergeTiming(answer: unknown): RuntimeTimingConfig {
  const merged = { ...DEFAULT_TIMING }
  if (answer && typeof answer === 'object') {
    for (const key of Object.keys(merged) as (keyof RuntimeTimingConfig)[]) {
      const value = (answer as Record<string, unknown>)[key]
      if (typeof value === 'number' && Number.isFinite(value) && value > 0) merged[key] = value
    }
  }
  return merged
}

/** Loads the pacing values once; concurrent callers share one request. */
export function loadTimingConfig(): Promise<RuntimeTimingConfig> {
  if (!loading) {
    loading = invoke('get_runtime_timing_config')
      .then((answer) => (cached = mergeTiming(answer)))
      .catch(() => {
        loading = null
        return cached
      })
  }
  return loading
}

export function timingConfig(): RuntimeTimingConfig {
  return cached
}
