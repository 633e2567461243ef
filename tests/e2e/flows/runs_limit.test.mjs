// The bound on active runs: without the CONSULTANT permission three runs may be active;
// a fourth start is refused with the bound in the message until one of them ends.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'
import * as r from '../lib/runs.mjs'

const skip = await h.skipReason(r.RUN_COMMANDS)

describe('run concurrency bound', { skip }, () => {
  let context
  let brain
  let page
  before(async () => {
    context = await h.openBrowser()
    ;({ brain, page } = await r.openSignedIn(context, 'runs-limit', { permissions: [] }))
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('refuses a fourth active run and takes it once a place is free', { timeout: 300_000 }, async () => {
    // Simulations that do not end while the test looks.
    await r.control(brain, 'simulation-progress-polls', { n: 100000 })
    await page.waitForFunction(() => document.querySelector('[data-pill=concurrency] .pill__label')?.textContent?.trim() === '0/3', null, {
      timeout: 15_000,
    })
    await r.fillRunForm(page, { maxRun: 2 })
    const ids = []
    for (let i = 0; i < 3; i++) {
      const { runId, text } = await r.addTask(page)
      assert.ok(runId, text)
      ids.push(runId)
    }
    await page.waitForFunction(() => document.querySelector('[data-pill=concurrency] .pill__label')?.textContent?.trim() === '3/3', null, {
      timeout: 15_000,
    })
    assert.ok(await page.locator('[data-pill=concurrency].is-full').isVisible())
    assert.equal(
      await page.locator('[data-pill=concurrency]').getAttribute('title'),
      '任务并发：3 运行中 / 3 上限，剩余可跑 0',
    )

    const refused = await r.addTask(page)
    assert.equal(refused.started, false)
    assert.equal(refused.text, '现在同时运行的任务已经有 3 个了，请等其中一个跑完后再添加')
    await page.waitForTimeout(1500)
    assert.equal(await r.cards(page).count(), 3)

    await r.confirmAction(page, ids[0], '停止', '停止任务', '确认')
    await r.watchRun(page, ids[0], (s) => s.status === '已停止', { timeout: 30_000 })
    const fourth = await r.addTask(page)
    assert.ok(fourth.runId, fourth.text)
    assert.equal(await r.cards(page).count(), 4)

    // Continuing the stopped run would make four: refused with the restart's own text.
    await r.confirmAction(page, ids[0], '继续运行', '继续任务', '确认')
    await h.waitForToast(page, (t) => t === '现在同时运行的任务已经有 3 个了，请等其中一个跑完后再重跑')
    assert.equal((await r.cardState(page, ids[0])).status, '已停止')
  })
})
