// The page's elements by id, a paragraph of text, and the status line under
// the bar, which opening, showing and copying images all speak on.
export const $ = (id) => document.getElementById(id);

export function paragraph(text) {
  const p = document.createElement('p');
  p.textContent = text;
  return p;
}

export const status = $('status');
