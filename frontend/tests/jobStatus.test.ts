import { describe, expect, it } from 'vitest'
import { JobStatusOrder, isOlderJobStatus } from '../src/shell/jobStatus'

interface Status {
  isRunning: boolean
  startedAt: string | null
  finishedAt: string | null
  done: number
}
const T1 = '2026-03-01T10:00:00Z'
const T2 = '2026-03-01T10:05:00Z'
const running = (startedAt: string | null, done = 0): Status => ({ isRunning: true, startedAt, finishedAt: null, done })
const finished = (startedAt: string, done = 0): Status => ({ isRunning: false, startedAt, finishedAt: T2, done })
const done = (s: Status) => s.done

describe('job status order', () => {
  it.each([
    ['the start answer after the end of the same job', finished(T1, 3), running(T1), true],
    ['an earlier step of a running job', running(T1, 5), running(T1, 4), true],
    ['a status of a job started before the shown one', running(T2), finished(T1, 9), true],
    ['the end of the shown job', running(T1, 5), finished(T1, 5), false],
    ['a later step of a running job', running(T1, 4), running(T1, 5), false],
    ['a job started after the shown one ended', finished(T1), running(T2), false],
    ['a status without a start time', finished(T1), running(null), false],
  ] as const)('%s is older: %s', (_, current, incoming, older) => {
    expect(isOlderJobStatus(current, incoming, done)).toBe(older)
  })

  it('takes anything first, then refuses what the core said before', () => {
    const order = new JobStatusOrder<Status>(done)
    const end = finished(T1, 2)
    expect(order.take(end)).toBe(end)
    expect(order.take(running(T1, 0))).toBeNull()
    const next = running(T2, 0)
    expect(order.take(next)).toBe(next)
  })
})
