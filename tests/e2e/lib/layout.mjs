// Where things lie on screen: boxes in window coordinates, and the checks the layout
// flows make with them (inside the window or a scrolling box, apart from each other).
import assert from 'node:assert/strict'

/** The box of every element `target` (a locator) matches, named by its text or a data attribute. */
export async function boxes(target) {
  return target.evaluateAll((elements) =>
    elements.map((el) => {
      const r = el.getBoundingClientRect()
      const name =
        el.getAttribute('data-column') ?? el.getAttribute('name') ?? el.getAttribute('aria-label') ?? el.textContent.trim().slice(0, 24)
      return { name, left: r.left, top: r.top, right: r.right, bottom: r.bottom }
    }),
  )
}

export async function box(target) {
  const [only] = await boxes(target.first())
  assert.ok(only, 'nothing to measure')
  return only
}

/** The part of the window that a scrolling element shows (its client area). */
export async function visibleArea(target) {
  return target.first().evaluate((el) => {
    const r = el.getBoundingClientRect()
    const left = r.left + el.clientLeft
    const top = r.top + el.clientTop
    return { name: 'visible area', left, top, right: left + el.clientWidth, bottom: top + el.clientHeight }
  })
}

export async function windowArea(page) {
  const { width, height } = page.viewportSize()
  return { name: 'window', left: 0, top: 0, right: width, bottom: height }
}

const SLACK_PX = 0.5

export function assertInside(inner, outer, what = inner.name) {
  const inside =
    inner.left >= outer.left - SLACK_PX &&
    inner.top >= outer.top - SLACK_PX &&
    inner.right <= outer.right + SLACK_PX &&
    inner.bottom <= outer.bottom + SLACK_PX
  assert.ok(inside, `${what} lies outside the ${outer.name}: ${JSON.stringify(inner)} not in ${JSON.stringify(outer)}`)
}

const overlap = (a, b) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1

/** No two of the boxes cover each other (touching edges are fine). */
export function assertApart(list, what = 'boxes') {
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      assert.ok(!overlap(list[i], list[j]), `${what}: "${list[i].name}" overlaps "${list[j].name}": ${JSON.stringify([list[i], list[j]])}`)
    }
  }
}
