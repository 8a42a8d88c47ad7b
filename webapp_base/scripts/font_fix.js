// Maps the vendor's system font names that the service's pages ask for to fonts this desktop
// has, and sets one readable font on the text elements.
//
// Runs at document start in every frame and again on every page-load event, so it must be
// harmless to run any number of times, also before <head> or even the root element exist.
(function () {
  'use strict';

  var STYLE_ID = 'zelvio-win-font-fix';
  var TEXT_SOURCES = 'local("Segoe UI"),local("Arial")';
  var EMOJI_SOURCES = 'local("Segoe UI Emoji"),local("Segoe UI Symbol")';
  var FAMILIES = [
    '-corvane-system',
    'BlinkCorvaneSystemFont',
    'Corvane Sans Text',
    'Corvane Sans Display',
    'Corvane Sans',
    'CVNS Text',
    'CVNSDisplay',
    '.CV NS Text',
    '.CV NS Display',
    'Helvetica Neue'
  ];

  var css = '';
  for (var i = 0; i < FAMILIES.length; i++) {
    css += '@font-face{font-family:"' + FAMILIES[i] + '";src:' + TEXT_SOURCES + ';}';
  }
  css += '@font-face{font-family:"Corvane Color Emoji";src:' + EMOJI_SOURCES + ';}';
  css += 'html,body,p,span,div,li,td,th,input,textarea,[contenteditable],.ck-content,.ProseMirror' +
         '{font-family:"Segoe UI","Helvetica Neue",Arial,sans-serif !important;}';

  function inject() {
    try {
      var doc = document;
      var el = doc.getElementById(STYLE_ID);
      if (!el) {
        var parent = doc.head || doc.documentElement;
        if (!parent) return;  // nothing to attach to yet; the content-loaded pass will do it
        el = doc.createElement('style');
        el.id = STYLE_ID;
        parent.appendChild(el);
      }
      // Writing a style element's text counts as a document change even when the text is the
      // same, and the other scripts watch the document: only write when it differs.
      if (el.textContent !== css) el.textContent = css;
    } catch (e) {
      // A page that is being torn down can refuse DOM work; there is nothing to recover.
    }
  }

  inject();

  if (!window.__zelvioWinFontFix) {
    window.__zelvioWinFontFix = true;
    document.addEventListener('DOMContentLoaded', inject);
    // An engine that runs this before the document has its root element (one that runs it as
    // the document is created, as the Windows web view does) gets the style in as soon as the
    // parser adds the root: the observer's callback runs before the page's first script.
    if (!document.documentElement) {
      var early = new MutationObserver(function () {
        if (!document.documentElement) return;
        early.disconnect();
        inject();
      });
      early.observe(document, {childList: true});
    }
  }
})();
