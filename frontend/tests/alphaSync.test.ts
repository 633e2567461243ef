import { describe, expect, it } from 'vitest'
import {
  SyncEstimator,
  initialSyncStatus,
  syncCounterText,
  syncLeftOutCount,
  syncLeftOutText,
  syncProgress,
  type AlphaSyncStatus,
} from '../src/shell/alphaSync'

const timing = { alphaSyncDetailIntervalMs: 500, alphaSyncPageIntervalMs: 2000, alphaSubmitPollIntervalMs: 5000 }
const running = (scanned: number, total: number): AlphaSyncStatus => ({
  ...initialSyncStatus(),
  isRunning: true,
  scannedCount: scanned,
  totalCount: total,
})

describe('progress texts', () => {
  it('shows 6 percent while running with no total, 0 when idle', () => {
    expect(syncProgress(running(0, 0))).toBe(6)
    expect(syncProgress(initialSyncStatus())).toBe(0)
    expect(syncProgress(running(150, 100))).toBe(100)
    expect(syncProgress(running(1, 3))).toBe(33)
  })

  it('writes the counter line', () => {
    const status = { ...running(120, 300), syncedCount: 100, skippedCount: 15, failedCount: 5 }
    expect(syncCounterText(status)).toBe('已扫描 120 / 总数 300（40%） / 新增 100 / 跳过 15 / 失败 5')
  })
})

describe('alphas left out', () => {
  it('tells only a finished synchronisation that missed some, with the count', () => {
    const ended = { ...initialSyncStatus(), hasAttempted: true, succeeded: true, failedCount: 31 }
    expect(syncLeftOutCount(ended)).toBe(31)
    expect(syncLeftOutText(ended)).toBe('本次同步有 31 条记录未能同步，本地 Alpha 库尚不完整，可重新同步补齐')
    expect(syncLeftOutText({ ...ended, failedCount: 0 })).toBe('')
    expect(syncLeftOutText({ ...ended, isRunning: true })).toBe('')
    expect(syncLeftOutText({ ...ended, succeeded: false })).toBe('')  // a fatal end shows its own error
  })
})

describe('remaining-time estimate', () => {
  it('starts at the floor of the core pauses', () => {
    const estimator = new SyncEstimator()
    estimator.apply(running(1000, 5000), timing, 0)
    expect(estimator.remainingMs).toBe(4000 * 500 + 40 * 2000)
  })

  it('follows the observed rate, only falls and never below the floor', () => {
    const estimator = new SyncEstimator()
    estimator.apply(running(10, 110), timing, 0)
    const floor0 = 100 * 500 + 1 * 2000
    expect(estimator.remainingMs).toBe(floor0)
    // A slow rate (10 s per alpha) proposes far more; the estimate does not rise.
    estimator.apply(running(20, 110), timing, 100_000)
    expect(estimator.remainingMs).toBe(Math.max(90 * 500 + 1 * 2000, floor0 - 100_000))
    // A fast rate cannot push it below the floor.
    const estimator2 = new SyncEstimator()
    estimator2.apply(running(10, 110), timing, 0)
    estimator2.apply(running(50, 110), timing, 1000)
    expect(estimator2.remainingMs).toBe(60 * 500 + 1 * 2000)
  })

  it('lets the estimate run down with time but holds it at the floor', () => {
    const estimator = new SyncEstimator()
    estimator.apply(running(0, 1000), timing, 0)
    expect(estimator.remainingMs).toBeNull()
    estimator.apply(running(10, 1000), timing, 0)
    expect(estimator.remainingMs).toBe(990 * 500 + 9 * 2000)
    // 200 s later the old estimate has run down to 313 s, below the new floor of 503 s.
    estimator.apply(running(30, 1000), timing, 200_000)
    expect(estimator.remainingMs).toBe(970 * 500 + 9 * 2000)
  })

  it('ends at 0 when everything is scanned and forgets all when stopped', () => {
    const estimator = new SyncEstimator()
    estimator.apply(running(10, 100), timing, 0)
    estimator.apply(running(100, 100), timing, 1000)
    expect(estimator.remainingMs).toBe(0)
    estimator.apply(initialSyncStatus(), timing, 2000)
    expect(estimator.remainingMs).toBeNull()
  })
})
