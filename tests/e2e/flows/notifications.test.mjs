// The notification settings dialog against a Feishu robot stand-in on loopback: saving
// an address and a secret sends the signed test card, a wrong secret shows the robot's
// refusal in Chinese and keeps the dialog open, and an address that is not https is
// refused before anything is stored.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import http from 'node:http'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const NOTIFY_COMMANDS = ['get_feishu_notification_config', 'save_feishu_notification_config', 'send_feishu_test_notification']
const skip = await h.skipReason([...h.SIGN_IN_COMMANDS, ...NOTIFY_COMMANDS])
const SECRET = 'robot-secret-e2e'

/** A custom robot that checks the signature with its own secret and answers with its codes. */
async function startRobot() {
  const cards = []
  const server = http.createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      let message = null
      try {
        message = JSON.parse(body)
      } catch {}
      const expected =
        message && typeof message.timestamp === 'string'
          ? crypto.createHmac('sha256', `${message.timestamp}\n${SECRET}`).update('').digest('base64')
          : null
      const signed = expected !== null && message.sign === expected && message.msg_type === 'interactive'
      cards.push({ path: req.url, signed, message })
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(
        JSON.stringify(
          signed
            ? { code: 0, msg: 'success', data: {} }
            : { code: 19021, msg: 'sign match fail or timestamp is not within one hour from current time', data: {} },
        ),
      )
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { url: `http://127.0.0.1:${server.address().port}/open-apis/bot/v2/hook/e2e-token`, cards, close: () => server.close() }
}

describe('notification settings dialog', { skip }, () => {
  let context
  let robot
  let page
  const dataRoot = h.tempDir('notify')

  before(async () => {
    context = await h.openBrowser()
    robot = await startRobot()
    const brain = await h.startFakeBrain({ alphas: 0 })
    const host = await h.startHost(dataRoot, brain.base)
    page = await context.newPage()
    await h.signInThroughForm(page, host, brain)
  })
  after(async () => {
    robot?.close()
    await context?.close()
    await h.stopAll()
  })

  async function openDialog() {
    await page.locator('[data-menu-button]').click()
    await page.getByRole('menuitem', { name: '配置通知' }).click()
    const dialog = page.getByRole('dialog', { name: '配置通知' })
    await dialog.waitFor()
    return dialog
  }

  // A dialog still fading out would be found again by the next openDialog.
  async function cancelDialog(dialog) {
    await dialog.getByRole('button', { name: '取消' }).click()
    await dialog.waitFor({ state: 'detached' })
  }

  it('opens with the defaults, saves the robot and the test card reaches it', { timeout: 60_000 }, async () => {
    const dialog = await openDialog()
    const url = dialog.locator('input[name=webhookUrl]')
    const secret = dialog.locator('input[name=secret]')
    assert.equal(await url.inputValue(), '')
    assert.equal(await secret.getAttribute('type'), 'password')
    assert.equal(await dialog.getByRole('switch').count(), 5)
    for (const toggle of await dialog.getByRole('switch').all()) assert.equal((await toggle.textContent()).trim(), '开')

    await url.fill(`  ${robot.url}  `)
    await secret.fill('wrong-secret')
    await dialog.getByRole('button', { name: '保存' }).click()
    const refused = await h.waitForToast(page, (t) => t.startsWith('飞书机器人拒绝了通知'))
    assert.match(refused, /签名校验失败，请检查安全密钥/)
    assert.ok(await dialog.isVisible(), 'the dialog stays open when the test fails')
    assert.equal(robot.cards.length, 1)
    assert.equal(robot.cards[0].signed, false)

    await secret.fill(SECRET)
    await dialog.getByRole('switch').nth(1).click()
    await dialog.getByRole('button', { name: '保存' }).click()
    await h.waitForToast(page, (t) => t === '通知配置已保存，测试通知已发送')
    await dialog.waitFor({ state: 'detached' })
    assert.equal(robot.cards.length, 2)
    const card = robot.cards[1]
    assert.ok(card.signed)
    assert.equal(card.path, '/open-apis/bot/v2/hook/e2e-token')
    assert.equal(card.message.card.header.subtitle.content, '飞书通知测试')
    assert.equal(card.message.card.elements[0].fields[0].text.content, '**状态**\n已连通')

    // Reopened, the dialog shows what was stored (the address trimmed).
    const again = await openDialog()
    assert.equal(await again.locator('input[name=webhookUrl]').inputValue(), robot.url)
    assert.equal(await again.locator('input[name=secret]').inputValue(), SECRET)
    assert.equal((await again.getByRole('switch').nth(1).textContent()).trim(), '关')
    await again.getByRole('button', { name: '测试通知' }).click()
    await h.waitForToast(page, (t) => t === '测试通知已发送')
    assert.equal(robot.cards.length, 3)
    await cancelDialog(again)
  })

  it('refuses an address that is not https and keeps what was stored', { timeout: 60_000 }, async () => {
    const dialog = await openDialog()
    await dialog.locator('input[name=webhookUrl]').fill('http://open.feishu.cn/open-apis/bot/v2/hook/x')
    await dialog.getByRole('button', { name: '保存' }).click()
    await h.waitForToast(page, (t) => t === '通知地址必须是以 https:// 开头的飞书机器人地址')
    assert.ok(await dialog.isVisible())
    const before = robot.cards.length
    await cancelDialog(dialog)

    const reopened = await openDialog()
    assert.equal(await reopened.locator('input[name=webhookUrl]').inputValue(), robot.url)
    assert.equal(robot.cards.length, before)
    await cancelDialog(reopened)
  })
})
