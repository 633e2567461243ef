// Starts the fake BRAIN, the browser host and Chromium for one test file, and stops
// whatever it started. Paths come from the environment that CTest sets.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'

export const HOST_BIN = process.env.ZYQ_BROWSER_HOST
export const FAKE_BRAIN_BIN = process.env.ZYQ_FAKE_BRAIN
export const CHROMIUM = process.env.ZYQ_CHROMIUM ?? '/usr/bin/chromium'

const started = []
const tempDirs = []

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zyq-e2e-${prefix}-`))
  tempDirs.push(dir)
  return dir
}

/** Runs a program and resolves with it once a line of its stdout matches `pattern`. */
function startProcess(bin, args, env, pattern, what) {
  return new Promise((resolve, reject) => {
    const child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
    started.push(child)
    let out = ''
    let err = ''
    const timer = setTimeout(() => fail(new Error(`${what} printed no address in 30 s\n${out}\n${err}`)), 30_000)
    const fail = (error) => {
      clearTimeout(timer)
      reject(error)
    }
    child.stdout.setEncoding('utf8')
    child.stderr.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
      out += chunk
      const match = out.match(pattern)
      if (match) {
        clearTimeout(timer)
        resolve({ child, match, output: () => out + err })
      }
    })
    child.stderr.on('data', (chunk) => {
      err += chunk
      if (process.env.ZYQ_E2E_VERBOSE) process.stderr.write(`[${what}] ${chunk}`)
    })
    child.on('error', fail)
    child.on('exit', (code, signal) => fail(new Error(`${what} exited (${code ?? signal})\n${out}\n${err}`)))
  })
}

/** `permissions`: the account's list (default CONSULTANT); `control`: the address that scripts the running fake;
 * `library`: "stats" replaces the seeded alphas by the small library of known statistics. */
export async function startFakeBrain({ face = false, alphas, permissions, library } = {}) {
  const args = ['--port', '0']
  if (face) args.push('--face')
  if (alphas !== undefined) args.push('--alphas', String(alphas))
  if (permissions !== undefined) args.push('--permissions', permissions.join(','))
  if (library !== undefined) args.push('--library', library)
  const { child, match, output } = await startProcess(FAKE_BRAIN_BIN, args, {}, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 'fake-brain')
  const control = output().match(/control on (http:\/\/127\.0\.0\.1:\d+)/)?.[1]
  return { child, base: match[1], control, account: { username: 'user@example.com', password: 'secret', userId: 'UX12345' } }
}

/** A BRAIN stand-in that answers every request with 500 and a body that is not JSON. */
export async function startBrokenBrain() {
  const server = http.createServer((req, res) => {
    req.resume()
    res.writeHead(500, { 'Content-Type': 'text/plain' })
    res.end('upstream exploded')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  started.push({ kill: () => server.close(), exitCode: null, killed: false, isServer: true })
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}

export function hostEnv(dataRoot, brainBase, timeScale) {
  return {
    XDG_DATA_HOME: path.join(dataRoot, 'data'),
    XDG_STATE_HOME: path.join(dataRoot, 'state'),
    ZYQ_BRAIN_API_BASE: brainBase,
    ZYQ_TEST_TIME_SCALE: timeScale ?? process.env.ZYQ_TEST_TIME_SCALE ?? '0.02',
  }
}

/** `timeScale`: this host's factor for its waits, when a flow needs another than the default; `bin`: another copy of the host
 * to run; other keys are further environment variables. */
export async function startHost(dataRoot, brainBase, { timeScale, bin = HOST_BIN, ...extraEnv } = {}) {
  fs.mkdirSync(path.join(dataRoot, 'data'), { recursive: true })
  fs.mkdirSync(path.join(dataRoot, 'state'), { recursive: true })
  const { child, match } = await startProcess(
    bin,
    [],
    { ...hostEnv(dataRoot, brainBase, timeScale === undefined ? undefined : String(timeScale)), ...extraEnv },
    /(http:\/\/127\.0\.0\.1:\d+)\/\?token=([A-Za-z0-9_\-.~%]+)/,
    'browser host',
  )
  return { child, origin: match[1], token: match[2], url: `${match[1]}/?token=${match[2]}` }
}

/** Opens the host's page and signs in with the fake's account through the form, until the step-1 view. */
export async function signInThroughForm(page, host, brain, { timeout = 120_000 } = {}) {
  await page.goto(host.url)
  await page.waitForURL(/#\/brain-login$/, { timeout: 30_000 })
  await page.locator('input[name=username]').fill(brain.account.username)
  await page.locator('input[name=password]').fill(brain.account.password)
  await page.locator('button[type=submit]').click()
  await page.waitForURL(/#\/step1$/, { timeout })
}

export async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  await new Promise((resolve) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
    }, 10_000)
    child.once('exit', () => {
      clearTimeout(timer)
      resolve()
    })
    child.kill('SIGTERM')
  })
}

/** `viewport`: the page size (the main window's by default); `toastLog: false` leaves out the
 * toast recorder, whose DOM observer would weigh on timings. */
export async function openBrowser({ viewport = { width: 1600, height: 1040 }, toastLog = true } = {}) {
  const profile = tempDir('chromium')
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  await context.grantPermissions(['clipboard-read', 'clipboard-write']).catch(() => {})
  if (!toastLog) return context
  // Toasts vanish after a few seconds; on a loaded machine one can come and go between two
  // looks, so every toast the page shows is kept in a log that waitForToast reads too.
  await context.addInitScript(() => {
    const log = (window.__toastLog = [])
    const note = (node) => {
      const el = node instanceof Element ? node : node.parentElement
      if (!el) return
      const toasts = el.closest('.toast') ? [el.closest('.toast')] : el.querySelectorAll('.toast')
      for (const toast of toasts) {
        const text = toast.textContent.trim()
        if (text && log[log.length - 1] !== text) log.push(text)
      }
    }
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'characterData') note(r.target)
        for (const n of r.addedNodes) note(n)
      }
    }).observe(document, { childList: true, subtree: true, characterData: true })
  })
  return context
}

/** Records the page's command calls and every route it was on, for assertions. */
export async function watchPage(page) {
  const commands = []
  page.on('request', (request) => {
    const match = request.url().match(/\/invoke\/([^/?#]+)/)
    if (match && request.method() === 'POST') commands.push(decodeURIComponent(match[1]))
  })
  await page.addInitScript(() => {
    const w = window
    w.__routes = []
    const note = () => {
      const hash = window.location.hash
      if (w.__routes[w.__routes.length - 1] !== hash) w.__routes.push(hash)
    }
    for (const name of ['pushState', 'replaceState']) {
      const original = history[name].bind(history)
      history[name] = (...args) => {
        const result = original(...args)
        note()
        return result
      }
    }
    window.addEventListener('hashchange', note)
  })
  return {
    commands,
    routes: () => page.evaluate(() => window.__routes),
  }
}

export async function toastTexts(page) {
  return page.locator('.toast').allTextContents().then((texts) => texts.map((t) => t.trim()))
}

export async function waitForToast(page, predicate, timeout = 20_000) {
  const deadline = Date.now() + timeout
  for (;;) {
    const texts = await toastTexts(page)
    const found = texts.find(predicate)
    if (found) return found
    // One that was shown and has gone already (taken out of the log, so it matches once).
    const log = await page.evaluate(() => window.__toastLog ?? [])
    const i = log.findIndex(predicate)
    const logged = i < 0 ? null : log[i]
    if (logged) await page.evaluate((at) => window.__toastLog.splice(at, 1), i)
    if (logged) return logged
    if (Date.now() > deadline) throw new Error(`no matching message; shown: ${JSON.stringify(texts)}`)
    await page.waitForTimeout(100)
  }
}

export async function stopAll() {
  for (const child of started.splice(0).reverse()) {
    if (child.isServer) child.kill()
    else await stopProcess(child)
  }
  for (const dir of tempDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true })
}

export function missingBinaries() {
  const missing = []
  if (!HOST_BIN || !fs.existsSync(HOST_BIN)) missing.push('ZYQ_BROWSER_HOST')
  if (!FAKE_BRAIN_BIN || !fs.existsSync(FAKE_BRAIN_BIN)) missing.push('ZYQ_FAKE_BRAIN')
  if (!fs.existsSync(CHROMIUM)) missing.push(CHROMIUM)
  return missing
}

export const hasChinese = (text) => /[\u4e00-\u9fa5]/.test(text)

/**
 * The commands of `names` that this build does not implement yet (the dispatcher answers
 * "此版本尚未提供该功能：X"). Starts a throw-away host to ask.
 */
export async function unavailableCommands(names) {
  if (missingBinaries().length) return names
  const root = tempDir('probe')
  const host = await startHost(root, 'http://127.0.0.1:9')
  try {
    const missing = []
    for (const name of names) {
      const response = await fetch(`${host.origin}/invoke/${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': host.token, Origin: host.origin },
        body: '{}',
      })
      const body = await response.json().catch(() => null)
      if (typeof body?.error === 'string' && body.error.startsWith('此版本尚未提供该功能：')) missing.push(name)
    }
    return missing
  } finally {
    await stopProcess(host.child)
    fs.rmSync(root, { recursive: true, force: true })
  }
}

/** Why a suite cannot run here, or false. */
export async function skipReason(commands) {
  const missing = missingBinaries()
  if (missing.length) return `missing ${missing.join(', ')}`
  const unavailable = await unavailableCommands(commands)
  return unavailable.length ? `commands not built yet: ${unavailable.join(', ')}` : false
}

export const SIGN_IN_COMMANDS = [
  'brain_login',
  'brain_complete_biometric_login',
  'brain_bootstrap_auth_state',
  'brain_get_alpha_bootstrap_state',
  'brain_sync_all_alphas',
  'brain_get_alpha_sync_status',
]
