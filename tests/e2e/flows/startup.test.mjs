// Start-up up to the sign-in screen, the sign-in form's helpers, and the user-facing
// text of a failing command.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const missing = h.missingBinaries()

describe('start-up to the sign-in screen', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, () => {
  let context
  before(async () => {
    context = await h.openBrowser()
  })
  after(async () => {
    await context?.close()
    await h.stopAll()
  })

  it('goes from the loading page to the sign-in screen and closes the splash once', { timeout: 90_000 }, async () => {
    const brain = await h.startFakeBrain({ alphas: 0 })
    const host = await h.startHost(h.tempDir('startup'), brain.base)
    const page = await context.newPage()
    const watch = await h.watchPage(page)
    await page.goto(host.url)
    await page.waitForURL(/#\/brain-login$/, { timeout: 30_000 })
    assert.equal(await page.title(), 'TolvaneAlpha辅助工具')
    const routes = (await watch.routes()).filter((r) => r !== '' && r !== '#/')
    assert.equal(routes[0], '#/loading')
    assert.equal(routes[routes.length - 1], '#/brain-login')

    await page.getByRole('heading', { name: '登录' }).waitFor()
    assert.equal((await page.locator('[data-login-status]').textContent()).trim(), '验证 WorldQuant Brain 的账号密码')
    assert.equal(await page.locator('input[name=password]').getAttribute('placeholder'), '请输入密码')
    assert.ok(await page.locator('img[alt="WorldQuant Brain"]').isVisible())
    for (const link of ['IQC 2026', 'Consultant program', 'Events', 'Refer a friend', 'Sign In']) {
      assert.ok(await page.getByText(link, { exact: true }).isVisible(), link)
    }
    // No header, pills or navigation before the working views.
    assert.equal(await page.locator('[data-pill]').count(), 0)
    assert.equal(await page.locator('[data-nav]').count(), 0)
    // Navigating to a working view by hand is sent back to the sign-in screen.
    await page.evaluate(() => (window.location.hash = '#/stats'))
    await page.waitForURL(/#\/brain-login$/)

    await page.waitForTimeout(500)
    assert.deepEqual(
      watch.commands.filter((c) => c === 'close_startup_splashscreen'),
      ['close_startup_splashscreen'],
    )
    assert.ok(watch.commands.includes('get_runtime_timing_config'))
    assert.ok(watch.commands.includes('brain_bootstrap_auth_state'))
    await page.close()
  })

  it('offers e-mail addresses, reveals the password and marks the form ready', { timeout: 60_000 }, async () => {
    const page = await context.newPage()
    const brain = await h.startFakeBrain({ alphas: 0 })
    const host = await h.startHost(h.tempDir('form'), brain.base)
    await page.goto(host.url)
    const email = page.locator('input[name=username]')
    const password = page.locator('input[name=password]')
    const submit = page.locator('button[type=submit]')
    await email.waitFor()

    await email.click()
    await email.pressSequentially('alice@1')
    const options = page.locator('[data-email-suggestions] li')
    assert.deepEqual(
      (await options.allTextContents()).map((t) => t.trim()),
      ['alice@163.com', 'alice@126.com', 'alice@139.com'],
    )
    assert.equal(await options.first().getAttribute('aria-selected'), 'true')
    await email.press('ArrowUp') // wraps to the last entry
    await email.press('Enter')
    assert.equal(await email.inputValue(), 'alice@139.com')

    await email.fill('  bob ')
    await email.press('ArrowDown')
    await email.press('Enter')
    assert.equal(await email.inputValue(), 'bob@qq.com')
    // A suggestion is taken by pressing the mouse on it.
    await email.fill('carol@out')
    await page.locator('[data-email-suggestions] li', { hasText: 'carol@outlook.com' }).click()
    assert.equal(await email.inputValue(), 'carol@outlook.com')
    await page.locator('body').click({ position: { x: 5, y: 500 } })
    await page.waitForTimeout(200)
    assert.equal(await page.locator('[data-email-suggestions]').count(), 0)

    assert.equal(await submit.evaluate((b) => b.classList.contains('is-ready')), false)
    await password.fill(' pass word ')
    assert.equal(await password.inputValue(), 'pass word')
    assert.equal(await password.getAttribute('type'), 'password')
    await page.locator('[data-password-reveal]').click()
    assert.equal(await password.getAttribute('type'), 'text')
    assert.equal(await submit.evaluate((b) => b.classList.contains('is-ready')), true)
    await page.close()
  })

  it('shows a Chinese fall-back for a failing sign-in whose error is not Chinese', { timeout: 90_000 }, async () => {
    const broken = await h.startBrokenBrain()
    const host = await h.startHost(h.tempDir('broken'), broken.base)
    const page = await context.newPage()
    await page.goto(host.url)
    await page.waitForURL(/#\/brain-login$/, { timeout: 30_000 })

    // The command's own text, as the core answers it.
    const answer = await page.evaluate(async (token) => {
      const r = await fetch('/invoke/brain_login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': token },
        body: JSON.stringify({ input: { username: 'user@example.com', password: 'secret' } }),
      })
      return { status: r.status, body: await r.json() }
    }, host.token)
    assert.equal(answer.status, 400)
    const coreText = String(answer.body.error)

    await page.locator('input[name=username]').fill('user@example.com')
    await page.locator('input[name=password]').fill('secret')
    await page.locator('button[type=submit]').click()
    const shown = await h.waitForToast(page, (t) => t === coreText.trim() || t.startsWith('验证失败'))
    if (h.hasChinese(coreText)) assert.equal(shown, coreText.trim())
    else {
      assert.ok(
        ['验证失败，请稍后重试', '验证失败，请求服务失败，请检查网络后重试', '验证失败，等待时间过长，请稍后重试'].includes(shown),
        `${coreText} was shown as ${shown}`,
      )
    }
    assert.match(page.url(), /#\/brain-login$/)
    assert.equal((await page.locator('button[type=submit]').textContent()).trim(), '登录')

    // A command the core does not know is refused with its name, unchanged.
    const unknown = await page.evaluate(async (token) => {
      const r = await fetch('/invoke/no_such_command', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': token },
        body: '{}',
      })
      return { status: r.status, body: await r.json() }
    }, host.token)
    assert.deepEqual(unknown, { status: 400, body: { error: 'Command no_such_command not found' } })
    await page.close()
  })
})
