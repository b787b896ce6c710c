// Where images come from: the Open button's file input, a drop of files
// anywhere on the page, and Example, the project's demo image built into
// the page (PELMORA_EXAMPLE, in base64).
import { $ } from './dom.js';
import { openFiles } from './images.js';

export function exampleBytes() {
  return Uint8Array.from(atob(PELMORA_EXAMPLE.bytes), (c) => c.charCodeAt(0));
}

$('file').addEventListener('change', (event) => {
  const files = [...event.target.files];
  // Cleared, so that choosing the same file again (changed, say) lists it again.
  event.target.value = '';
  if (files.length > 0) openFiles(files);
});
// Enter on the focused Open opens the chooser, as a click on it does.
$('file').addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  event.target.click();
});
$('example').addEventListener('click', () => {
  openFiles([new File([exampleBytes()], PELMORA_EXAMPLE.name)]);
});

// The whole page takes a drop of one or several files.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  ++dragDepth;
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove('dropping');
  }
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dropping');
  const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
  if (files.length > 0) openFiles(files);
});
