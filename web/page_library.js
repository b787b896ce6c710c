// The module's calls out to the worker, which passes the functions when it
// creates the module: how far the listing has got, the image's next bytes,
// and the listing's next bytes.
mergeInto(LibraryManager.library, {
  pelmora_page_progress: function (taken) {
    Module['onProgress'](taken);
  },
  pelmora_page_read: function (buffer, size) {
    return Module['onRead'](buffer, size);
  },
  pelmora_page_write: function (bytes, size) {
    return Module['onWrite'](bytes, size);
  },
});
