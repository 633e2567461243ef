// The update check against a fake maker service: the start-up check, the offer dialog for
// an optional and a forced update, release notes shown as text, the refusal to update a
// folder that holds the user's files, and the progress dialog up to 100 % (the fake
// package is not signed with the build's key, so it is refused). The host runs from a
// copy in a folder of its own, as an installed program does.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import * as h from '../lib/harness.mjs'

const EVIL = '"><img src=x onerror=alert(1)>'
const PACKAGE_BYTES = 96 * 1024
const PIECES = 12

/** The maker service (answers in the clear) and the package download, on one port. */
async function startMakerService() {
  const state = { reply: { code: 200 }, queries: 0 }
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && req.url === '/pkg.tar.gz') {
      // Sent in pieces with pauses, so the dialog shows the download moving.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(PACKAGE_BYTES) })
      let sent = 0
      const piece = PACKAGE_BYTES / PIECES
      const timer = setInterval(() => {
        res.write(Buffer.alloc(piece, 1))
        sent += piece
        if (sent >= PACKAGE_BYTES) {
          clearInterval(timer)
          res.end()
        }
      }, 120)
      return
    }
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', () => {
      if (req.url === '/api/app/versionConfig/queryLatestVersion') state.queries++
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(state.reply))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  const offer = (version, extra = {}) => ({
    code: 200,
    data: {
      version,
      pubDate: '2026-05-08 09:30:00',
      description: `## 更新内容\n1、修复 ${EVIL}\n2、[说明](https://example.com/${EVIL})`,
      platforms: { 'linux-x86_64': { url: `${origin}/pkg.tar.gz`, signature: 'bm90IGEgc2lnbmF0dXJl' } },
      ...extra,
    },
  })
  return { state, offer, base: `${origin}/api/app`, close: () => server.close() }
}

async function openMenuEntry(page, name) {
  await page.locator('[data-menu-button]').click()
  await page.getByRole('menuitem', { name }).click()
}

const missing = h.missingBinaries()

describe('update dialogs', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, () => {
  let context
  let page
  let maker
  let appDir
  const alerts = []

  before(async () => {
    context = await h.openBrowser()
    maker = await startMakerService()
    maker.state.reply = maker.offer('9.9.9')
    const brain = await h.startFakeBrain({ alphas: 3 })
    appDir = h.tempDir('update-app')
    const bin = path.join(appDir, path.basename(h.HOST_BIN))
    fs.copyFileSync(h.HOST_BIN, bin)
    fs.chmodSync(bin, 0o755)
    const host = await h.startHost(h.tempDir('update'), brain.base, { bin, ZYQ_APP_API_BASE: maker.base })
    page = await context.newPage()
    page.on('dialog', (d) => {
      alerts.push(d.message())
      void d.dismiss()
    })
    await h.signInThroughForm(page, host, brain)
  })
  after(async () => {
    maker?.close()
    await context?.close()
    await h.stopAll()
  })

  it('offers an optional update once after start-up, with the notes as text', { timeout: 60_000 }, async () => {
    const dialog = page.getByRole('dialog', { name: '发现新版本' })
    // The start-up check, 10 s after the shell is ready.
    await dialog.waitFor({ timeout: 20_000 })
    assert.equal(maker.state.queries, 1)
    assert.equal(
      (await dialog.locator('.update-offer__lead').textContent()).trim(),
      '检测到新版本 v9.9.9，是否立即下载安装？',
    )
    const notes = dialog.locator('.update-offer__notes')
    assert.equal(await notes.locator('img').count(), 0)
    assert.equal(await notes.locator('ol li').count(), 2)
    assert.ok((await notes.textContent()).includes(`修复 ${EVIL}`))
    // The link's address holds the markup only as text, so the notes hold no link at all.
    assert.equal(await notes.locator('a').count(), 0)
    assert.ok((await notes.textContent()).includes(`[说明](https://example.com/${EVIL})`))

    await dialog.getByRole('button', { name: '稍后再说' }).click()
    await dialog.waitFor({ state: 'detached' })
    await page.waitForTimeout(500)
    assert.deepEqual(await h.toastTexts(page), [])
    assert.deepEqual(alerts, [])
  })

  it('says so when there is no newer version', { timeout: 30_000 }, async () => {
    maker.state.reply = { code: 200, data: { version: '1.0.9' } }
    await openMenuEntry(page, '检查更新')
    await h.waitForToast(page, (t) => t === '当前已是最新版本')
  })

  it('refuses to update a folder that holds the user\'s files, and keeps them', { timeout: 30_000 }, async () => {
    const mine = path.join(appDir, 'tax-return-2025.pdf')
    fs.writeFileSync(mine, 'mine')
    maker.state.reply = maker.offer('9.9.9')
    await openMenuEntry(page, '检查更新')
    const dialog = page.getByRole('dialog', { name: '发现新版本' })
    await dialog.getByRole('button', { name: '立即更新' }).click()
    const error = await h.waitForToast(page, (t) => t.startsWith('程序所在的文件夹'))
    assert.ok(error.includes(appDir) && error.includes('tax-return-2025.pdf'), error)
    assert.ok(error.includes('请把程序移到一个单独的文件夹中再更新'), error)
    assert.equal(fs.readFileSync(mine, 'utf8'), 'mine')
    fs.rmSync(mine)
  })

  it('a forced update cannot be dismissed and its download runs to 100 %', { timeout: 90_000 }, async () => {
    maker.state.reply = maker.offer('10.0.0', { isForceUpdate: 2 })
    await openMenuEntry(page, '检查更新')
    const dialog = page.getByRole('dialog', { name: '发现强制更新' })
    await dialog.waitFor()
    assert.equal(
      (await dialog.locator('.update-offer__lead').textContent()).trim(),
      '检测到强制更新 v10.0.0，更新完成前将无法继续使用当前版本。',
    )
    assert.equal(await dialog.getByRole('button', { name: '稍后再说' }).count(), 0)
    assert.equal(await dialog.getByRole('button', { name: '关闭' }).count(), 0)
    await page.keyboard.press('Escape')
    await page.mouse.click(20, 1000)
    await page.waitForTimeout(300)
    assert.ok(await dialog.isVisible())

    await dialog.getByRole('button', { name: '立即更新' }).click()
    const progress = page.getByRole('dialog', { name: '正在安装新版本' })
    await progress.waitFor()
    assert.equal(await progress.getByRole('button', { name: '关闭' }).count(), 0)
    const seen = new Set()
    const deadline = Date.now() + 30_000
    while (Date.now() < deadline) {
      const line = await progress
        .locator('.update-progress__line')
        .textContent({ timeout: 1000 })
        .catch(() => null)
      if (line === null) break
      const percent = line.match(/(\d+)%/)
      if (percent) seen.add(Number(percent[1]))
      if (seen.has(100)) break
      await page.waitForTimeout(50)
    }
    assert.ok(seen.has(100), `progress seen: ${[...seen]}`)
    assert.ok([...seen].some((p) => p > 0 && p < 100), `no intermediate progress: ${[...seen]}`)
    // The package is not signed with the build's key: refused, with the updater's reason.
    const error = await h.waitForToast(page, (t) => t.startsWith('下载更新包失败：'))
    assert.ok(error.includes('signature'), error)
    await progress.waitFor({ state: 'detached', timeout: 10_000 })
    assert.deepEqual(alerts, [])
  })
})
