import { describe, expect, it } from 'vitest'
import { formatUserError } from '../src/shell/formatUserError'
import { formatBytes, formatDuration, formatScore } from '../src/shell/format'
import { challengePill, challengeTier, goldGroupPoints, quotaPill, readConcurrency } from '../src/shell/challenge'
import { emailSuggestions, looksLikeEmail, MAIL_DOMAINS } from '../src/shell/emailSuggestions'
import { mergeTiming } from '../src/shell/timing'

describe('formatUserError', () => {
  const cases: [unknown, string | undefined, string][] = [
    ['账号或密码错误', '验证失败', '账号或密码错误'],
    [{ message: ' 当前 Brain 工作区还没有准备好 ' }, undefined, '当前 Brain 工作区还没有准备好'],
    ['failed to call GET /alphas', '启动任务失败', '启动任务失败，请求服务失败，请检查网络后重试'],
    ['Request TIMEOUT', '操作失败，请稍后重试', '操作失败，请求服务失败，请检查网络后重试'],
    ['invalid args `input` for command `brain_login`: missing field `password`', undefined, '操作失败，请求服务失败，请检查网络后重试'],
    ['alpha submit polling timed out', '提交失败，请稍后重试', '提交失败，等待时间过长，请稍后重试'],
    ['alpha submit polling timed out', '提交失败', '提交失败，等待时间过长，请稍后重试'],
    ['alpha submit failed', '提交失败', '提交未通过'],
    [{ message: 'Alpha Submit Rejected by checks' }, undefined, '提交未通过'],
    ['', '加载失败，请稍后重试', '加载失败，请稍后重试'],
    [null, '验证失败', '验证失败，请稍后重试'],
    ['   ', '', '操作失败，请稍后重试'],
    ['something odd', '启动线上 Alpha 同步失败', '启动线上 Alpha 同步失败，请稍后重试'],
    [new Error('network down'), '验证失败', '验证失败，请求服务失败，请检查网络后重试'],
  ]
  it.each(cases)('%j with %j', (error, fallback, expected) => {
    expect(formatUserError(error, fallback)).toBe(expected)
  })
})

describe('formatters', () => {
  it.each([
    [0, '0 秒'],
    [-5000, '0 秒'],
    [1499, '1 秒'],
    [59_500, '1 分 0 秒'],
    [61_000, '1 分 1 秒'],
    [3_600_000, '1 小时 0 分 0 秒'],
    [3_723_000, '1 小时 2 分 3 秒'],
  ])('duration %d', (ms, text) => expect(formatDuration(ms)).toBe(text))

  it.each([
    [0, '0 B'],
    [-1, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [150 * 1024, '150 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
    [2048 * 1024 ** 3, '2048 GB'],
  ])('bytes %d', (n, text) => expect(formatBytes(n)).toBe(text))
})

describe('challenge pill', () => {
  it('rounds the score for display but takes the tier from the unrounded score', () => {
    expect(formatScore(9999.6)).toBe('10,000')
    expect(challengeTier(9999.6).label).toBe('银牌')
    const pill = challengePill({ score: 9999.6, level: ' Expert ' }, false)
    expect(pill.label).toBe('银牌 · 10,000')
    expect(pill.hint).toBe('Brain Challenge 等级：Expert；当前积分：10,000；当前档位：银牌')
  })

  it.each([
    [10000, 'gold', '金牌'],
    [5000, 'silver', '银牌'],
    [2000, 'bronze', '铜牌'],
    [1999, 'base', '普通'],
  ])('tier of %d', (score, tone, label) => expect(challengeTier(score)).toEqual({ tone, label }))

  it('shows dashes without a score and a consultant label for consultants', () => {
    const empty = challengePill(null, false)
    expect(empty.label).toBe('-- · --')
    expect(empty.hint).toBe('Brain Challenge 积分信息尚未刷新，可点击右侧按钮手动获取')
    expect(challengePill({ score: -3, level: '' }, false).label).toBe('普通 · 0')
    expect(challengePill({ score: 20000 }, true)).toMatchObject({ label: '顾问', icon: 'crown' })
  })

  it('sends at least 10000 points for the gold group once 10 alphas are submitted', () => {
    expect(goldGroupPoints({ score: 800 }, 12)).toBe(10000)
    expect(goldGroupPoints({ score: 800.4 }, 9)).toBe(800)
    expect(goldGroupPoints({ score: 12000.6 }, 12)).toBe(12001)
    expect(goldGroupPoints(null, 0)).toBe(0)
  })
})

describe('quota and concurrency pills', () => {
  it('shows dashes while the limit is unknown or zero', () => {
    for (const rate of [
      { limit: null, remaining: null, resetSeconds: null, updatedAt: null },
      { limit: 0, remaining: 0, resetSeconds: 10, updatedAt: null },
    ]) {
      const pill = quotaPill(rate)
      expect(pill.label).toBe('--/--')
      expect(pill.hint).toBe('今日回测额度暂未获取，开始提交回测后会自动更新')
    }
  })

  it('counts used simulations and the reset time', () => {
    const pill = quotaPill({ limit: 5000, remaining: 4200, resetSeconds: 125, updatedAt: null })
    expect(pill.label).toBe('4200/5000')
    expect(pill.fill).toBe(16)
    expect(pill.hint).toBe('今日已回测 800 次，可回测 4200 次，总额度 5000 次；预计 2分5秒 后重置')
    expect(quotaPill({ limit: 10, remaining: 12, resetSeconds: 0, updatedAt: null }).hint).toBe(
      '今日已回测 0 次，可回测 12 次，总额度 10 次',
    )
  })

  it('fills missing concurrency members', () => {
    expect(readConcurrency({ activeCount: 2 })).toEqual({ activeCount: 2, maxConcurrent: 3, availableCount: 1 })
    expect(readConcurrency({ activeCount: 8, maxConcurrent: 8, availableCount: 0 }).availableCount).toBe(0)
  })
})

describe('e-mail field', () => {
  it('suggests the typed name with every matching domain', () => {
    expect(emailSuggestions('')).toEqual([])
    expect(emailSuggestions('  ')).toEqual([])
    expect(emailSuggestions('@qq.com')).toEqual([])
    expect(emailSuggestions(' alice ')).toHaveLength(MAIL_DOMAINS.length)
    expect(MAIL_DOMAINS).toHaveLength(17)
    expect(emailSuggestions('alice@Q')).toEqual(['alice@qq.com'])
    expect(emailSuggestions('bob@1')).toEqual(['bob@163.com', 'bob@126.com', 'bob@139.com'])
    expect(emailSuggestions('bob@nowhere')).toEqual([])
    expect(emailSuggestions('bob@qq.com@x')).toEqual(['bob@qq.com'])
  })

  it.each([
    ['a@b.c', true],
    ['name@example.com', true],
    ['name@example', false],
    ['na me@example.com', false],
    ['@example.com', false],
  ])('%s looks like an address: %s', (text, ok) => expect(looksLikeEmail(text)).toBe(ok))
})

describe('timing settings', () => {
  it('keeps a default wherever the core gives no positive number', () => {
    expect(mergeTiming({ alphaSyncDetailIntervalMs: 500, alphaSyncPageIntervalMs: 0, alphaSubmitPollIntervalMs: 'x' })).toEqual({
      alphaSyncDetailIntervalMs: 500,
      alphaSyncPageIntervalMs: 1200,
      alphaSubmitPollIntervalMs: 5000,
    })
    expect(mergeTiming(null).alphaSyncDetailIntervalMs).toBe(350)
  })
})
