// Sign-in with BRAIN's face re-authentication demanded and completed.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const skip = await h.skipReason(h.SIGN_IN_COMMANDS)

describe('face re-authentication', { skip }, () => {
  let context
  let brain
  let host
  const dataRoot = h.tempDir('face')
  before(async () => {
    context = await h.openBrowser()
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('opens the dialog, waits for the browser check and goes on to the main view', { timeout: 180_000 }, async () => {
    brain = await h.startFakeBrain({ face: true, alphas: 12 })
    host = await h.startHost(dataRoot, brain.base)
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

  it('asks for the face check again at start-up when the saved sign-in needs one', { timeout: 120_000 }, async () => {
    await h.stopProcess(host.child)
    host = await h.startHost(dataRoot, brain.base)
    const page = await context.newPage()
    await page.goto(host.url)
    await page.waitForURL(/#\/brain-login$/, { timeout: 60_000 })
    await h.waitForToast(page, (t) => t === '当前 Brain 账号需要重新完成人脸认证')
    const dialog = page.getByRole('dialog', { name: '需要完成一次人脸认证' })
    await dialog.waitFor()
    const url = await page.locator('[data-biometric-url]').inputValue()
    assert.equal((await fetch(url)).status, 200)
    // Nothing was typed into the form: the pending saved sign-in completes on its own.
    assert.equal(await page.locator('input[name=username]').inputValue(), '')
    await dialog.getByRole('button', { name: '我已完成认证' }).click()
    await page.waitForURL(/#\/step1$/, { timeout: 60_000 })
    await page.close()

    // The saved credentials survived that empty form: the next start signs in with them
    // and meets the face check again, instead of failing on the password.
    await h.stopProcess(host.child)
    host = await h.startHost(dataRoot, brain.base)
    const again = await context.newPage()
    await again.goto(host.url)
    await again.getByRole('dialog', { name: '需要完成一次人脸认证' }).waitFor({ timeout: 60_000 })
    await again.close()
  })
})
