// The only module that knows which host the page runs in (see BRIDGE.md).
// Everything else calls invoke / listen / appInfo / openUrl.

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void
export type Unlisten = () => void

export interface AppInfo {
  name: string
  version: string
}

interface Transport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  subscribe(event: string): void
  openUrl(url: string): Promise<void>
}

interface DesktopAnswer {
  id: number
  ok: boolean
  value: unknown
}

interface WebkitWindow {
  webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): void }> }
  __zyqBridge?: {
    resolve(answer: DesktopAnswer): void
    emit(message: { event: string; payload: unknown }): void
  }
  __zyqMockHost?: MockHost
}

/** An in-page host for development and unit tests. */
export interface MockHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  setEmitter(emit: (event: string, payload: unknown) => void): void
}

const handlers = new Map<string, Set<EventHandler<any>>>()

function dispatchEvent(event: string, payload: unknown) {
  const set = handlers.get(event)
  if (!set) return
  for (const handler of [...set]) {
    try {
      handler({ event, payload })
    } catch (error) {
      console.error(`listener of ${event} failed`, error)
    }
  }
}

function desktopTransport(win: WebkitWindow): Transport {
  const handler = win.webkit!.messageHandlers!.zyq
  const pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>()
  let nextId = 1
  win.__zyqBridge = {
    resolve(answer) {
      const entry = pending.get(answer.id)
      if (!entry) return
      pending.delete(answer.id)
      if (answer.ok) entry.resolve(answer.value ?? null)
      else entry.reject(answer.value)
    },
    emit(message) {
      dispatchEvent(message.event, message.payload ?? null)
    },
  }
  const transport: Transport = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        try {
          handler.postMessage({ id, cmd, args })
        } catch (error) {
          pending.delete(id)
          reject(String(error))
        }
      })
    },
    subscribe() {
      // The desktop host pushes every event to the page; nothing to open.
    },
    async openUrl(url) {
      await transport.invoke('shell_open_url', { url })
    },
  }
  return transport
}

function browserToken(): string {
  const fromUrl = new URLSearchParams(window.location.search).get('token')
  try {
    if (fromUrl) sessionStorage.setItem('zyq.token', fromUrl)
    return fromUrl ?? sessionStorage.getItem('zyq.token') ?? ''
  } catch {
    return fromUrl ?? ''
  }
}

function browserTransport(): Transport {
  const token = browserToken()
  let source: EventSource | null = null
  const subscribed = new Set<string>()

  const ensureSource = () => {
    if (source) return source
    source = new EventSource(`/events?token=${encodeURIComponent(token)}`)
    for (const name of subscribed) attach(name)
    return source
  }
  const attach = (name: string) => {
    source?.addEventListener(name, (message) => {
      const data = (message as MessageEvent).data
      let payload: unknown = null
      try {
        payload = data === undefined || data === '' ? null : JSON.parse(data)
      } catch {
        payload = data
      }
      dispatchEvent(name, payload)
    })
  }

  return {
    async invoke(cmd, args) {
      let response: Response
      try {
        response = await fetch(`/invoke/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Zyq-Token': token },
          body: JSON.stringify(args ?? {}),
        })
      } catch (error) {
        throw `network request failed: ${String(error)}`
      }
      const text = await response.text()
      let body: unknown = null
      try {
        body = text === '' ? null : JSON.parse(text)
      } catch {
        body = text
      }
      if (response.status === 200) return body
      if (response.status === 400 && body && typeof body === 'object' && 'error' in body) {
        throw (body as { error: unknown }).error
      }
      throw `host returned error status ${response.status}`
    },
    subscribe(event) {
      if (subscribed.has(event)) return
      subscribed.add(event)
      if (source) attach(event)
      else ensureSource()
    },
    async openUrl(url) {
      window.open(url, '_blank', 'noopener,noreferrer')
    },
  }
}

function mockTransport(host: MockHost): Transport {
  host.setEmitter(dispatchEvent)
  return {
    invoke: (cmd, args) => host.invoke(cmd, args),
    subscribe() {},
    async openUrl(url) {
      window.open(url, '_blank', 'noopener,noreferrer')
    },
  }
}

let transport: Transport | null = null

function currentTransport(): Transport {
  if (transport) return transport
  const win = window as unknown as WebkitWindow
  if (win.__zyqMockHost) transport = mockTransport(win.__zyqMockHost)
  else if (win.webkit?.messageHandlers?.zyq) transport = desktopTransport(win)
  else transport = browserTransport()
  return transport
}

/** Calls a named command of the core; rejects with the command's error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return currentTransport().invoke(cmd, args) as Promise<T>
}

/** Listens for a core event; the returned function stops listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = handlers.get(event)
  if (!set) {
    set = new Set()
    handlers.set(event, set)
  }
  set.add(handler as EventHandler<any>)
  currentTransport().subscribe(event)
  return () => {
    handlers.get(event)?.delete(handler as EventHandler<any>)
  }
}

let appInfoPromise: Promise<AppInfo> | null = null

/** The application's name and version as the host reports them. */
export function appInfo(): Promise<AppInfo> {
  if (!appInfoPromise) {
    appInfoPromise = invoke<AppInfo>('shell_app_info').catch((error) => {
      appInfoPromise = null
      throw error
    })
  }
  return appInfoPromise
}

/** Opens an address in the system browser. */
export function openUrl(url: string): Promise<void> {
  return currentTransport().openUrl(url)
}

export interface Channel {
  /** The value to pass as the command argument (e.g. `onEvent`). */
  arg: string
  close(): void
}

let nextChannel = 1
const channelPrefix = `${Date.now().toString(36)}${Math.floor(Math.random() * 1e6).toString(36)}`

/**
 * A one-way channel from the core to the page: the command receives `arg`; every
 * message the core sends on it arrives as the event "channel:<id>" (see BRIDGE.md).
 */
export async function createChannel<T = unknown>(onMessage: (message: T) => void): Promise<Channel> {
  const id = `${channelPrefix}_${nextChannel++}`
  const unlisten = await listen<T>(`channel:${id}`, ({ payload }) => onMessage(payload))
  return { arg: `__CHANNEL__:${id}`, close: unlisten }
}
