// Sign-in with BRAIN's face re-authentication demanded and completed.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const skip = await h.skipReason(h.SIGN_IN_COMMANDS)

describe('face re-authentication', { skip }, () => {
  let context
  before(async () => {
    context = await h.openBrowser()
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('opens the dialog, waits for the browser check and goes on to the main view', { timeout: 180_000 }, async () => {
    const brain = await h.startFakeBrain({ face: true, alphas: 12 })
    const host = await h.startHost(h.tempDir('face'), brain.base)
    const page = await context.newPage()
    await page.goto(host.url)
    await page.waitForURL(/#\/brain-login$/, { timeout: 30_000 })

    await page.locator('input[name=username]').fill(brain.account.username)
    await page.locator('input[name=password]').fill(brain.account.password)
    await page.locator('button[type=submit]').click()
    const dialog = page.getByRole('dialog', { name: '需要完成一次人脸认证' })
    await dialog.waitFor({ timeout: 30_000 })
    await h.waitForToast(page, (t) => t === '请先在浏览器完成人脸认证')
    const url = await page.locator('[data-biometric-url]').inputValue()
    assert.match(url, /^https?:\/\/\S+/)
    assert.ok((await dialog.textContent()).includes('请先在浏览器里完成人脸识别，完成后再回到这里点击“我已完成认证”。'))

    // Escape and a click outside leave the dialog open.
    await page.keyboard.press('Escape')
    await page.mouse.click(10, 10)
    assert.ok(await dialog.isVisible())

    // The user finishes the check in the browser, then confirms here.
    const visit = await fetch(url)
    assert.equal(visit.status, 200)
    await dialog.getByRole('button', { name: '我已完成认证' }).click()
    await page.waitForURL(/#\/(alpha-bootstrap|step1)$/, { timeout: 60_000 })
    await h.waitForToast(page, (t) => t === 'WorldQuant Brain 账号验证成功')
    assert.equal(await dialog.count(), 0)
    await page.waitForURL(/#\/step1$/, { timeout: 120_000 })
    await page.close()
  })
})
