// The module's one call out to the page: how far the listing has got. The
// worker passes onProgress when it creates the module.
mergeInto(LibraryManager.library, {
  pelmora_page_progress: function (taken) {
    Module['onProgress'](taken);
  },
});
