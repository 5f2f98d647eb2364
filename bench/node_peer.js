#!/usr/bin/env node
// A peer for the WebAssembly build: what a plain Node script does for the
// same job, walking the tree and running one regular expression over each
// template. Not exact (no white-space rules, no escapes beyond JSON's, no
// later-wins order across files): a measure of what Node itself costs.
//
//   node bench/node_peer.js FOLDER > catalogue.json
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const EXTENSIONS = new Set(('html htm xhtml xml asp aspx cfm cfml jsx tsx vue ' +
  'svelte astro php phtml twig tpl jinja jinja2 pyhtml erb rhtml gohtml tmpl ' +
  'jsp jspx tag cshtml razor liquid mustache hbs handlebars ejs njk mdx pug ' +
  'jade haml slim').split(' '));
const MARKED = /data-vorantel=["']([^"']*)["'][^>]*>([^<]*)/g;

function isTemplate(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

function walk(folder, catalogue) {
  const entries = fs.readdirSync(folder, { withFileTypes: true });
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const entry of entries) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      walk(full, catalogue);
    } else if ((entry.isFile() || entry.isSymbolicLink()) && isTemplate(entry.name)) {
      let text;
      try {
        text = fs.readFileSync(full, 'utf8');
      } catch {
        continue;
      }
      for (const match of text.matchAll(MARKED)) {
        const value = match[2].trim().replace(/\s+/g, ' ');
        for (const word of match[1].split(/\s+/)) {
          if (word === '') continue;
          const bracket = word.indexOf('[');
          if (bracket >= 0) catalogue.set(word.slice(0, bracket), '');
          else catalogue.set(word, value);
        }
      }
    }
  }
}

const catalogue = new Map();
walk(process.argv[2], catalogue);
const keys = [...catalogue.keys()].sort();
const lines = keys.map((k) => `    ${JSON.stringify(k)}: ${JSON.stringify(catalogue.get(k))}`);
process.stdout.write(lines.length ? `{\n${lines.join(',\n')}\n}\n` : '{}\n');
