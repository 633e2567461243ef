/** The rows of a list with one row height that a scroll box shows, with some to spare. */
export interface RowWindow {
  /** Index of the first row drawn; always even, so that the stripes keep their rows. */
  first: number
  /** One past the last row drawn. */
  end: number
}

/**
 * `scrollTop` and `viewportHeight` in pixels of the scroll box. Both edges move in steps of
 * `spare` rows (rounded down to even) and keep at least that many rows drawn beyond the
 * view: a fast wheel shows no blank space before the next frame's rows are in place, and
 * the rows are drawn anew once per step rather than at every row the view passes.
 */
export function rowWindow(scrollTop: number, viewportHeight: number, rowHeight: number, count: number, spare: number): RowWindow {
  const step = Math.max(2, spare - (spare % 2))
  const top = Math.max(0, scrollTop)
  const topRow = Math.floor(top / rowHeight)
  const bottomRow = Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight)
  const first = Math.min(Math.max(0, (Math.floor(topRow / step) - 1) * step), Math.max(0, count - (count % 2)))
  const end = Math.min(count, (Math.ceil(bottomRow / step) + 1) * step)
  return { first, end: Math.max(first, end) }
}
