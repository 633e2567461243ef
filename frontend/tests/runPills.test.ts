import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'

// The concurrency pill's reads, against a bridge whose answers the test releases.
const calls: { cmd: string; resolve(v: unknown): void }[] = []
const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>()
vi.mock('../src/bridge', () => ({
  invoke: (cmd: string) => new Promise((resolve) => calls.push({ cmd, resolve })),
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    handlers.set(event, handler)
    return () => handlers.delete(event)
  },
}))

const g = globalThis as Record<string, unknown>
beforeEach(() => {
  vi.useFakeTimers()
  g.window = globalThis
  calls.length = 0
  handlers.clear()
})
afterEach(() => {
  vi.useRealTimers()
  delete g.window
})

const emit = () => handlers.get('task-concurrency-updated')?.({ event: 'task-concurrency-updated', payload: null })
const flush = async () => {
  await nextTick()
  await Promise.resolve()
}

describe('concurrency pill', () => {
  it('reads 3 s after a step page opens, then once per 600 ms of events, one request at a time', async () => {
    const { useTaskConcurrency } = await import('../src/shell/useRunPills')
    const follows = ref(false)
    const scope = effectScope()
    const { taskConcurrency } = scope.run(() => useTaskConcurrency(follows))!
    follows.value = true
    await flush()
    vi.advanceTimersByTime(2999)
    expect(calls).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(calls.map((c) => c.cmd)).toEqual(['brain_get_task_concurrency_status'])

    // A burst while the first read is under way: one more read after it, not one per event.
    emit()
    emit()
    vi.advanceTimersByTime(600)
    emit()
    vi.advanceTimersByTime(600)
    expect(calls).toHaveLength(1)
    calls[0].resolve({ activeCount: 2, maxConcurrent: 8 })
    await flush()
    expect(taskConcurrency.value).toEqual({ activeCount: 2, maxConcurrent: 8, availableCount: 6 })
    expect(calls).toHaveLength(2)
    calls[1].resolve({ activeCount: 3, maxConcurrent: 8, availableCount: 5 })
    await flush()
    expect(taskConcurrency.value.activeCount).toBe(3)
    expect(calls).toHaveLength(2)
    scope.stop()
    emit()
    vi.advanceTimersByTime(10_000)
    expect(calls).toHaveLength(2)
  })

  it('drops its subscription and timers when the step page is left, and ignores late answers', async () => {
    const { useTaskConcurrency } = await import('../src/shell/useRunPills')
    const follows = ref(true)
    const { taskConcurrency } = effectScope().run(() => useTaskConcurrency(follows))!
    follows.value = false
    await flush()
    follows.value = true
    await flush()
    vi.advanceTimersByTime(3000)
    expect(calls).toHaveLength(1)
    follows.value = false
    await flush()
    expect(handlers.has('task-concurrency-updated')).toBe(false)
    calls[0].resolve({ activeCount: 5, maxConcurrent: 8 })
    await flush()
    expect(taskConcurrency.value.activeCount).toBe(0)
    vi.advanceTimersByTime(10_000)
    expect(calls).toHaveLength(1)
  })
})
