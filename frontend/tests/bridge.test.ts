import { afterEach, describe, expect, it, vi } from 'vitest'

type Bridge = typeof import('../src/bridge')
const g = globalThis as Record<string, unknown>

afterEach(() => {
  delete g.window
  delete g.fetch
  delete g.EventSource
  delete g.sessionStorage
  vi.resetModules()
})

describe('desktop transport', () => {
  async function desktop() {
    const posted: { id: number; cmd: string; args: unknown }[] = []
    const win: Record<string, any> = {
      webkit: { messageHandlers: { zyq: { postMessage: (m: any) => posted.push(m) } } },
      location: { search: '' },
    }
    g.window = win
    const bridge: Bridge = await import('../src/bridge')
    return { bridge, posted, win }
  }

  it('posts {id, cmd, args} and settles each call by its id', async () => {
    const { bridge, posted, win } = await desktop()
    const first = bridge.invoke('brain_login', { input: { username: 'a', password: 'b' } })
    const second = bridge.invoke('get_runtime_timing_config')
    expect(posted).toEqual([
      { id: 1, cmd: 'brain_login', args: { input: { username: 'a', password: 'b' } } },
      { id: 2, cmd: 'get_runtime_timing_config', args: {} },
    ])
    win.__zyqBridge.resolve({ id: 2, ok: true, value: { alphaSyncDetailIntervalMs: 500 } })
    win.__zyqBridge.resolve({ id: 1, ok: false, value: '账号或密码错误' })
    win.__zyqBridge.resolve({ id: 99, ok: true, value: null }) // unknown ids are ignored
    await expect(second).resolves.toEqual({ alphaSyncDetailIntervalMs: 500 })
    await expect(first).rejects.toBe('账号或密码错误')
  })

  it('delivers emitted events to listeners until they unlisten', async () => {
    const { bridge, win } = await desktop()
    const seen: unknown[] = []
    const unlisten = await bridge.listen('alphas:sync-updated', (e) => seen.push(e))
    win.__zyqBridge.emit({ event: 'alphas:sync-updated', payload: { isRunning: true } })
    win.__zyqBridge.emit({ event: 'alphas:changed', payload: null })
    unlisten()
    win.__zyqBridge.emit({ event: 'alphas:sync-updated', payload: { isRunning: false } })
    expect(seen).toEqual([{ event: 'alphas:sync-updated', payload: { isRunning: true } }])
  })

  it('asks the host for name and version and to open addresses', async () => {
    const { bridge, posted, win } = await desktop()
    const info = bridge.appInfo()
    const opened = bridge.openUrl('https://example.com')
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ['shell_app_info', {}],
      ['shell_open_url', { url: 'https://example.com' }],
    ])
    win.__zyqBridge.resolve({ id: 1, ok: true, value: { name: 'n', version: '1.0.9' } })
    win.__zyqBridge.resolve({ id: 2, ok: true, value: null })
    await expect(info).resolves.toEqual({ name: 'n', version: '1.0.9' })
    await expect(opened).resolves.toBeUndefined()
  })

  it('turns channel messages into events named after the channel', async () => {
    const { bridge, win } = await desktop()
    const messages: unknown[] = []
    const channel = await bridge.createChannel((m) => messages.push(m))
    expect(channel.arg).toMatch(/^__CHANNEL__:[A-Za-z0-9_]+$/)
    const event = `channel:${channel.arg.slice('__CHANNEL__:'.length)}`
    win.__zyqBridge.emit({ event, payload: { event: 'Started', data: { contentLength: 10 } } })
    channel.close()
    win.__zyqBridge.emit({ event, payload: { event: 'Finished' } })
    expect(messages).toEqual([{ event: 'Started', data: { contentLength: 10 } }])
  })
})

describe('browser transport', () => {
  async function browser(respond: (url: string, init: any) => { status: number; body: string }) {
    const calls: { url: string; init: any }[] = []
    g.window = {
      location: { search: '?token=t0k' },
      open: vi.fn(),
    }
    g.sessionStorage = { setItem() {}, getItem: () => null }
    g.fetch = async (url: string, init: any) => {
      calls.push({ url, init })
      const { status, body } = respond(url, init)
      return { status, text: async () => body }
    }
    const sources: string[] = []
    g.EventSource = class {
      constructor(url: string) {
        sources.push(url)
      }
      addEventListener() {}
    }
    const bridge: Bridge = await import('../src/bridge')
    return { bridge, calls, sources }
  }

  it('posts the arguments with the token and reads the answer or the error text', async () => {
    const { bridge, calls } = await browser((url) =>
      url.endsWith('/brain_login')
        ? { status: 400, body: JSON.stringify({ error: '账号或密码错误' }) }
        : url.endsWith('/close_startup_splashscreen')
          ? { status: 200, body: 'null' }
          : { status: 403, body: 'missing or wrong token' },
    )
    await expect(bridge.invoke('brain_login', { input: { username: 'u', password: 'p' } })).rejects.toBe('账号或密码错误')
    await expect(bridge.invoke('close_startup_splashscreen')).resolves.toBeNull()
    await expect(bridge.invoke('other')).rejects.toBe('host returned error status 403')
    expect(calls[0].url).toBe('/invoke/brain_login')
    expect(calls[0].init.method).toBe('POST')
    expect(calls[0].init.headers['X-Zyq-Token']).toBe('t0k')
    expect(JSON.parse(calls[0].init.body)).toEqual({ input: { username: 'u', password: 'p' } })
  })

  it('opens one event stream with the token', async () => {
    const { bridge, sources } = await browser(() => ({ status: 200, body: 'null' }))
    await bridge.listen('a:b', () => {})
    await bridge.listen('task-concurrency-updated', () => {})
    expect(sources).toEqual(['/events?token=t0k'])
  })
})
