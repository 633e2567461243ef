const DARK_ID = '__app_watermark_dark__'
const LIGHT_ID = '__app_watermark_light__'
const TILE_WIDTH = 420
const TILE_HEIGHT = 300

function drawTile(text: string, color: string): string {
  const ratio = window.devicePixelRatio || 1
  const canvas = document.createElement('canvas')
  canvas.width = TILE_WIDTH * ratio
  canvas.height = TILE_HEIGHT * ratio
  const ctx = canvas.getContext('2d')
  if (!ctx) return ''
  ctx.scale(ratio, ratio)
  ctx.translate(TILE_WIDTH / 2, TILE_HEIGHT / 2)
  ctx.rotate((-30 * Math.PI) / 180)
  ctx.font = 'bold 42px sans-serif'
  ctx.fillStyle = color
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  ctx.fillText(text, 0, 0)
  return canvas.toDataURL('image/png')
}

function makeLayer(id: string, text: string, color: string): HTMLDivElement {
  const layer = document.createElement('div')
  layer.id = id
  const tile = drawTile(text, color)
  Object.assign(layer.style, {
    position: 'fixed',
    inset: '0',
    zIndex: '99999',
    pointerEvents: 'none',
    opacity: '0.01',
    backgroundImage: tile ? `url(${tile})` : 'none',
    backgroundRepeat: 'repeat',
    backgroundSize: `${TILE_WIDTH}px ${TILE_HEIGHT}px`,
  } as Partial<CSSStyleDeclaration>)
  return layer
}

/** Two faint layers carrying the user id; removing either brings both back. */
export class Watermark {
  private text = ''
  private observer: MutationObserver | null = null

  set(userId: string) {
    this.text = userId
    this.stop()
    this.remove()
    if (userId === '') return
    this.draw()
    this.observer = new MutationObserver(() => {
      if (!document.getElementById(DARK_ID) || !document.getElementById(LIGHT_ID)) this.draw()
    })
    this.observer.observe(document.body, { childList: true, subtree: true })
  }

  dispose() {
    this.stop()
    this.remove()
  }

  private draw() {
    this.remove()
    document.body.appendChild(makeLayer(DARK_ID, this.text, '#000'))
    document.body.appendChild(makeLayer(LIGHT_ID, this.text, '#fff'))
  }

  private remove() {
    document.getElementById(DARK_ID)?.remove()
    document.getElementById(LIGHT_ID)?.remove()
  }

  private stop() {
    this.observer?.disconnect()
    this.observer = null
  }
}
