// The worker the shell's API script reads large answers with, served at
// /answer-reader.js of the program's own origin (src/shell/large_answers.h):
// it fetches and inflates, so the page's thread only parses.
"use strict";
self.onmessage = function (e) {
  var id = e.data.id;
  fetch(self.location.origin + "/answer/" + e.data.token, { cache: "no-store" }).then(function (response) {
    if (!response.ok) throw new Error("the answer was no longer kept");
    return new Response(response.body.pipeThrough(new DecompressionStream("deflate-raw"))).arrayBuffer();
  }).then(function (bytes) {
    self.postMessage({ id: id, text: new TextDecoder().decode(bytes) });
  }, function (error) {
    self.postMessage({ id: id, error: error && error.message ? error.message : String(error) });
  });
};
