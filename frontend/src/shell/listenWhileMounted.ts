import { onBeforeUnmount, onMounted } from 'vue'
import { listen, type EventHandler, type Unlisten } from '../bridge'

/** Listens for a core event from the component's mounting until it goes away. */
export function listenWhileMounted<T = unknown>(event: string, handler: EventHandler<T>) {
  let unlisten: Unlisten | null = null
  let gone = false
  onMounted(async () => {
    const u = await listen<T>(event, handler)
    if (gone) u()
    else unlisten = u
  })
  onBeforeUnmount(() => {
    gone = true
    unlisten?.()
  })
}
