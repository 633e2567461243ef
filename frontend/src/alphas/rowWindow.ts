/** The rows of a list with one row height that a scroll box shows, with some to spare. */
export interface RowWindow {
  /** Index of the first row drawn; always even, so that the stripes keep their rows. */
  first: number
  /** One past the last row drawn. */
  end: number
}

/**
 * `scrollTop` and `viewportHeight` in pixels of the scroll box; rows above and below the
 * view (`spare` each side) are drawn too, so that a fast wheel does not show blank space
 * before the next frame's rows are in place.
 */
export function rowWindow(scrollTop: number, viewportHeight: number, rowHeight: number, count: number, spare: number): RowWindow {
  const top = Math.max(0, Math.floor(scrollTop / rowHeight) - spare)
  const first = Math.min(top - (top % 2), Math.max(0, count - (count % 2)))
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(0, viewportHeight)) / rowHeight) + spare)
  return { first, end: Math.max(first, end) }
}
