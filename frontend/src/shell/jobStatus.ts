/** What every status record of a long job of the core carries. */
export interface JobStatusTimes {
  isRunning: boolean
  startedAt: string | null
  finishedAt: string | null
}

/**
 * Whether `incoming` tells of an earlier moment than `current`, the last status taken
 * from the core. Command answers and events travel apart: a start command's "running"
 * answer can arrive after the event of the job's end. So statuses are ordered by the
 * job's own times: one of a job started earlier is older; for one job, a running status
 * is older than a finished one, and of two running ones the one with less `done`.
 */
export function isOlderJobStatus<T extends JobStatusTimes>(
  current: T | null,
  incoming: T,
  done: (status: T) => number,
): boolean {
  if (!current?.startedAt || !incoming.startedAt) return false
  if (current.startedAt !== incoming.startedAt) {
    const shown = Date.parse(current.startedAt)
    const other = Date.parse(incoming.startedAt)
    return Number.isFinite(shown) && Number.isFinite(other) && other < shown
  }
  if (!current.isRunning) return incoming.isRunning
  return incoming.isRunning && done(incoming) < done(current)
}

/**
 * Keeps the last status the core gave of one job and refuses older ones that arrive
 * after it. A view's own guess (shown while a start command is under way) never goes
 * through it: it is not the core's word.
 */
export class JobStatusOrder<T extends JobStatusTimes> {
  private latest: T | null = null
  constructor(private readonly done: (status: T) => number) {}

  /** `incoming`, now the latest, or null when it is older than the latest. */
  take(incoming: T): T | null {
    if (isOlderJobStatus(this.latest, incoming, this.done)) return null
    this.latest = incoming
    return incoming
  }
}
