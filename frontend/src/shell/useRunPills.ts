import { onScopeDispose, ref, watch, type Ref } from 'vue'
import { invoke, listen, type Unlisten } from '../bridge'
import { EMPTY_RATE_LIMIT, readConcurrency, readRateLimit, type RateLimitState, type TaskConcurrencyStatus } from './challenge'
import { listenWhileMounted } from './listenWhileMounted'

export const CONCURRENCY_FIRST_READ_MS = 3000
export const CONCURRENCY_EVENT_QUIET_MS = 600

/** BRAIN's simulation quota: read on entering the working views, then kept by its event. */
export function useRateLimit() {
  const rateLimit = ref<RateLimitState>({ ...EMPTY_RATE_LIMIT })
  async function refreshRateLimit() {
    try {
      rateLimit.value = readRateLimit(await invoke('brain_get_simulation_rate_limit_status'))
    } catch {
      rateLimit.value = { ...EMPTY_RATE_LIMIT }
    }
  }
  function resetRateLimit() {
    rateLimit.value = { ...EMPTY_RATE_LIMIT }
  }
  listenWhileMounted('simulation-rate-limit-updated', ({ payload }) => {
    rateLimit.value = readRateLimit(payload)
  })
  return { rateLimit, refreshRateLimit, resetRateLimit }
}

/**
 * Active runs against the bound, followed only while `follows` holds (a step page shown): read 3 s after
 * the page opens and 600 ms after the events of a burst, one request at a time.
 */
export function useTaskConcurrency(follows: Ref<boolean>) {
  const taskConcurrency = ref<TaskConcurrencyStatus>({ activeCount: 0, maxConcurrent: 3, availableCount: 3 })
  let unlisten: Unlisten | null = null
  let generation = 0
  let startTimer: number | null = null
  let eventTimer: number | null = null
  let inFlight = false
  let again = false

  async function requestConcurrency() {
    if (inFlight) {
      again = true
      return
    }
    inFlight = true
    const asked = generation
    try {
      const answer = await invoke('brain_get_task_concurrency_status')
      if (asked === generation) taskConcurrency.value = readConcurrency(answer)
    } catch {
      // the next event asks again
    } finally {
      inFlight = false
      if (again) {
        again = false
        if (asked === generation) void requestConcurrency()
      }
    }
  }

  async function startFollowing() {
    const started = ++generation
    const u = await listen('task-concurrency-updated', () => {
      if (eventTimer !== null) return
      eventTimer = window.setTimeout(() => {
        eventTimer = null
        void requestConcurrency()
      }, CONCURRENCY_EVENT_QUIET_MS)
    })
    if (started !== generation) {
      u()
      return
    }
    unlisten = u
    startTimer = window.setTimeout(() => {
      startTimer = null
      void requestConcurrency()
    }, CONCURRENCY_FIRST_READ_MS)
  }

  function stopFollowing() {
    generation++
    unlisten?.()
    unlisten = null
    if (startTimer !== null) window.clearTimeout(startTimer)
    if (eventTimer !== null) window.clearTimeout(eventTimer)
    startTimer = null
    eventTimer = null
    again = false
  }

  watch(follows, (on) => (on ? void startFollowing() : stopFollowing()))
  onScopeDispose(stopFollowing)

  return { taskConcurrency }
}
