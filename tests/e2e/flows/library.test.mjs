// The alpha library against the fake BRAIN: filtering and sorting done by the core, the
// quick submittability check with its status card, and one submission through its
// stages to "提交完成" with the recheck that follows.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const LIBRARY_COMMANDS = [
  'brain_list_local_alphas',
  'brain_start_qualified_alpha_check',
  'brain_get_qualified_alpha_check_status',
  'brain_submit_alpha',
  'brain_get_alpha_submit_result',
  'brain_sync_alpha_detail',
]
const skip = await h.skipReason([...h.SIGN_IN_COMMANDS, ...LIBRARY_COMMANDS])
const ALPHAS = 120

describe('alpha library', { skip }, () => {
  let context
  let brain
  let host
  let page
  const dataRoot = h.tempDir('library')

  // Texts of one column of the table's rows.
  const column = (index) =>
    page.$$eval('.alphas-table tbody tr', (rows, i) => rows.map((r) => r.children[i]?.textContent.trim() ?? ''), index)
  const footerTotal = async () => Number((await page.locator('.pager span').first().textContent()).match(/共 (\d+) 条/)[1])
  const card = (key) => page.locator(`[data-job-card="${key}"]`)

  // Samples a card until `done` holds for its text; answers every text seen.
  async function follow(key, done, timeout = 120_000) {
    const seen = []
    const deadline = Date.now() + timeout
    for (;;) {
      const text = (await card(key).count()) ? ((await card(key).textContent()) ?? '') : ''
      if (text && seen.at(-1) !== text) seen.push(text)
      if (done(text)) return seen
      if (Date.now() > deadline) throw new Error(`card ${key} did not finish; seen: ${seen.join(' | ')}`)
      await page.waitForTimeout(40)
    }
  }

  before(async () => {
    context = await h.openBrowser()
    // Without CONSULTANT: consultants cannot submit from the application.
    brain = await h.startFakeBrain({ alphas: ALPHAS, permissions: [] })
    host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    await h.signInThroughForm(page, host, brain, { timeout: 280_000 })
    await page.locator('[data-nav="alphas"]').click()
    await page.waitForURL(/#\/alphas$/)
    await page.getByText(`共 ${ALPHAS} 条`, { exact: true }).waitFor()
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('filters with a debounced keyword and sorts on the server', { timeout: 60_000 }, async () => {
    await page.locator('input[placeholder="Alpha ID / 名称 / Tag"]').fill('A00001')
    await page.getByText('共 10 条', { exact: true }).waitFor()
    const ids = await column(1)
    assert.ok(ids.every((id) => id.includes('A00001')), `ids: ${ids}`)

    // Wildcards in the keyword are literal: no id holds "_".
    await page.locator('input[placeholder="Alpha ID / 名称 / Tag"]').fill('A_0')
    await page.getByText('共 0 条', { exact: true }).waitFor()
    await page.getByText('当前还没有符合条件的 alpha 记录').waitFor()

    await page.getByRole('button', { name: '重置' }).click()
    await page.getByText(`共 ${ALPHAS} 条`, { exact: true }).waitFor()
    await page.locator('th.sortable', { hasText: 'Sharpe' }).click()
    await page.waitForFunction(() => document.querySelector('th.sortable')?.textContent.includes('↓'))
    await page.waitForFunction(() => !document.querySelector('.alphas-table-wrap.is-busy'))
    const sharpes = (await column(10)).map(Number)
    assert.equal(sharpes.length, 20)
    for (let i = 1; i < sharpes.length; i++) assert.ok(sharpes[i] <= sharpes[i - 1], `not descending: ${sharpes}`)
    await page.locator('th.sortable', { hasText: 'Sharpe' }).click()
    await page.waitForFunction(() => document.querySelector('th.sortable')?.textContent.includes('↑'))
    await page.waitForFunction(() => !document.querySelector('.alphas-table-wrap.is-busy'))
    const ascending = (await column(10)).map(Number)
    for (let i = 1; i < ascending.length; i++) assert.ok(ascending[i] >= ascending[i - 1], `not ascending: ${ascending}`)
    await page.getByRole('button', { name: '重置' }).click()
  })

  it('runs the quick check and moves its status card to the end', { timeout: 120_000 }, async () => {
    await page.getByRole('tab', { name: '达标', exact: true }).click()
    await page.waitForFunction(() => !document.querySelector('.alphas-table-wrap.is-busy'))
    const qualified = await footerTotal()
    assert.ok(qualified > 0, 'the seeded library holds qualified alphas')
    // Every text the card shows, recorded in the page as it changes.
    await page.evaluate(() => {
      window.__checkCard = []
      new MutationObserver(() => {
        const text = document.querySelector('[data-job-card="check"]')?.textContent ?? ''
        if (text && window.__checkCard.at(-1) !== text) window.__checkCard.push(text)
      }).observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await page.getByRole('button', { name: '快速查可提交' }).click()
    const seen = await follow('check', (t) => t.includes('达标 Alpha 可提交检查完成，结果已更新'), 90_000)
    const shown = await page.evaluate(() => window.__checkCard)
    assert.ok(shown.some((t) => t.includes('进行中')), `card texts: ${shown.join(' | ')}`)
    const last = seen.at(-1)
    assert.ok(last.includes('已完成'), last)
    // No submitted alpha on this account yet: every qualified alpha is submittable.
    assert.ok(last.includes(`可提交 ${qualified} · 不可提交 0`), last)
    assert.ok(last.includes(`当前进度 ${qualified}/${qualified}`), last)

    await page.getByRole('tab', { name: '可提交', exact: true }).click()
    await page.getByText(`共 ${qualified} 条`, { exact: true }).waitFor()
    // Waved through by the override: the row carries its tag.
    assert.ok((await page.locator('.alphas-table tbody tr').first().textContent()).includes('高分放行'))
  })

  it('submits an alpha through its stages to 提交完成', { timeout: 180_000 }, async () => {
    const alphaId = (await column(1))[0]
    await page.locator('.alphas-table tbody tr').first().getByRole('button', { name: '提交', exact: true }).click()
    const seen = await follow('submit', (t) => t.includes('提交完成') || t.includes('提交失败'), 170_000)
    const last = seen.at(-1)
    assert.ok(last.includes('提交完成'), `stages: ${seen.join(' | ')}`)
    assert.ok(last.includes('100%'), last)
    // The recheck ran against the newly submitted alpha.
    assert.ok(seen.some((t) => t.includes('正在重算自相关') || t.includes('正在等待提交结果')), `stages: ${seen.join(' | ')}`)
    await h.waitForToast(page, (t) => t === `Alpha ${alphaId} 已提交，并已触发自相关重算`)

    await page.getByRole('tab', { name: '已提交', exact: true }).click()
    await page.getByText('共 1 条', { exact: true }).waitFor()
    assert.deepEqual(await column(1), [alphaId])
    assert.equal((await column(15))[0], 'ACTIVE')
  })
})
