// The page: takes image files from the file input, a drop or the built-in
// example, has the worker list them one after another, and shows one
// listing at a time in a view that draws only the rows in sight, with the
// run's console and what was found beside it. Search, go to a line and the
// links of integer fields work over the whole listing, not the rows drawn.
//
// Each concern is a module of this folder, which assemble.mjs joins into
// the page's one script; this one starts the page. PELMORA, the constants
// shared with the C++, and PELMORA_EXAMPLE, the demo image, are written
// before the modules.
import { exampleBytes } from './files.js';
import { warmLister } from './lister.js';
import { showImage } from './images.js';
import { layOutPanelOnce } from './details.js';

warmLister(exampleBytes().buffer);
showImage(-1);
// After the page's first frame, so that it is not held up.
requestAnimationFrame(() => setTimeout(layOutPanelOnce, 0));
