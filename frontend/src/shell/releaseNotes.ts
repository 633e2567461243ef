const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')

/** Inline marks over already escaped text: links, code, bold, italic. */
function inline(escaped: string): string {
  const codes: string[] = []
  let text = escaped.replace(/`([^`]+)`/g, (_, code: string) => {
    codes.push(`<code>${code}</code>`)
    return `\u0000${codes.length - 1}\u0000`
  })
  text = text.replace(/\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g, (_, label: string, href: string) =>
    `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`,
  )
  text = text.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
  text = text.replace(/\*([^*]+)\*/g, '<em>$1</em>')
  return text.replace(/\u0000(\d+)\u0000/g, (_, i: string) => codes[Number(i)])
}

/** Release notes as trusted HTML: every piece of the text is escaped before marking up. */
export function renderReleaseNotes(notes: string | null | undefined): string {
  // U+0000 marks the code spans while inline marks are applied; the notes keep none.
  const text = (notes ?? '').replace(/\r\n?/g, '\n').replace(/\u0000/g, '').trim()
  if (text === '') return '<p>无更新说明</p>'
  const out: string[] = []
  let list: 'ul' | 'ol' | null = null
  let paragraph: string[] = []
  const closeParagraph = () => {
    if (paragraph.length) out.push(`<p>${paragraph.join('<br>')}</p>`)
    paragraph = []
  }
  const closeList = () => {
    if (list) out.push(`</${list}>`)
    list = null
  }
  const openList = (kind: 'ul' | 'ol') => {
    closeParagraph()
    if (list !== kind) {
      closeList()
      out.push(`<${kind}>`)
      list = kind
    }
  }
  const lines = text.split('\n')
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].replace(/\s+$/, '')
    const fence = line.match(/^```\s*(\w+)?\s*$/)
    if (fence) {
      const body: string[] = []
      let j = i + 1
      while (j < lines.length && !/^```\s*$/.test(lines[j].trim())) body.push(lines[j++])
      if (j < lines.length) {
        closeParagraph()
        closeList()
        const lang = fence[1] ? ` data-lang="${escapeHtml(fence[1])}"` : ''
        out.push(`<pre${lang}><code>${escapeHtml(body.join('\n').trim())}</code></pre>`)
        i = j
        continue
      }
    }
    if (line.trim() === '') {
      closeParagraph()
      closeList()
      continue
    }
    const heading = line.match(/^(#{1,6})\s+(.*)$/)
    if (heading) {
      closeParagraph()
      closeList()
      const level = heading[1].length
      out.push(`<h${level}>${inline(escapeHtml(heading[2]))}</h${level}>`)
      continue
    }
    const bullet = line.match(/^\s*[-*+]\s+(.*)$/)
    if (bullet) {
      openList('ul')
      out.push(`<li>${inline(escapeHtml(bullet[1]))}</li>`)
      continue
    }
    const numbered = line.match(/^\s*\d+\s*[.、]\s*(.*)$/)
    if (numbered) {
      openList('ol')
      out.push(`<li>${inline(escapeHtml(numbered[1]))}</li>`)
      continue
    }
    closeList()
    paragraph.push(inline(escapeHtml(line)))
  }
  closeParagraph()
  closeList()
  return out.join('')
}

export { escapeHtml }
