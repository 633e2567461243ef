// BRAIN demands a face re-authentication while a run goes on: the run pauses, the page
// shows the face dialog, and once the check is completed the run is continued to its end.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'
import * as r from '../lib/runs.mjs'

const skip = await h.skipReason(r.RUN_COMMANDS)

describe('face re-authentication during a run', { skip }, () => {
  let context
  let brain
  let page
  before(async () => {
    context = await h.openBrowser()
    ;({ brain, page } = await r.openSignedIn(context, 'runs-face'))
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('pauses the run for the face check and continues it afterwards', { timeout: 300_000 }, async () => {
    await r.control(brain, 'simulation-progress-polls', { n: 6 })
    await r.fillRunForm(page, { maxRun: 3 })
    const { runId, text } = await r.addTask(page)
    assert.ok(runId, text)
    await r.watchRun(page, runId, (s) => s.status === '运行中', { timeout: 60_000 })

    // The session ends and the sign-in that renews it meets a face check.
    await r.control(brain, 'face-required', { user: brain.account.username, on: 1 })
    await r.control(brain, 'expire-sessions')
    const dialog = page.getByRole('dialog', { name: '需要完成一次人脸认证' })
    await dialog.waitFor({ timeout: 120_000 })
    await page.waitForURL(/#\/brain-login$/)
    const url = await page.locator('[data-biometric-url]').inputValue()
    assert.match(url, /^https?:\/\/\S+/)

    // Done in the browser, then confirmed here: back to the step-1 page.
    assert.equal((await fetch(url)).status, 200)
    await r.control(brain, 'face-required', { user: brain.account.username, on: 0 })
    await r.control(brain, 'simulation-progress-polls', { n: 1 })
    await r.forgetToasts(page)
    await dialog.getByRole('button', { name: '我已完成认证' }).click()
    await page.waitForURL(/#\/step1$/, { timeout: 60_000 })
    await h.waitForToast(page, (t) => t === 'WorldQuant Brain 账号验证成功')
    await r.workspaceReady(page, 'step1')

    const paused = await r.watchRun(page, runId, (s) => s.status === '待认证', { timeout: 30_000 })
    assert.equal(paused.last.state.icon, 'error')
    assert.ok(paused.last.state.buttons.includes('继续运行'))
    assert.ok(paused.last.state.buttons.includes('删除'))

    await r.confirmAction(page, runId, '继续运行', '继续任务', '确认')
    await h.waitForToast(page, (t) => t === '任务已从未完成位置继续运行')
    const { last } = await r.watchRun(page, runId, (s) => s.status === '已完成')
    assert.match(last.state.progress, /^进度 3\/3$/)
  })
})
