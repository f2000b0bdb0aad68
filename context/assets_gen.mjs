#!/usr/bin/env node
// Compiles the page build's output folder into the program's asset table:
// one brotli stream per file, keyed by "/" + its path, plus the CSP hash
// source of the page script.
//
//   node assets_gen.mjs <page build folder> <generated .cpp>
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, extname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

function fail(message) {
  console.error(`assets_gen: ${message}`);
  process.exit(1);
}

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return entry.isFile() ? [path] : [];
  });
}

// The document names exactly one module script; that file is the one the hash covers.
function scriptKey(indexHtml) {
  const sources = [...indexHtml.matchAll(/<script\b[^>]*>/gi)]
    .map(([tag]) => tag)
    .filter((tag) => /\btype\s*=\s*["']module["']/i.test(tag))
    .map((tag) => /\bsrc\s*=\s*["']([^"']+)["']/i.exec(tag)?.[1]);
  if (sources.length !== 1 || !sources[0]) fail(`index.html must name one module script, found ${sources.length}`);
  return sources[0].startsWith('/') ? sources[0] : `/${sources[0]}`;
}

// A C++ narrow string literal for any UTF-8 text: printable ASCII as is, every other byte octal.
function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(text, 'utf8')) {
    const ch = String.fromCharCode(byte);
    if (ch === '"' || ch === '\\') out += `\\${ch}`;
    else if (byte >= 0x20 && byte < 0x7f && ch !== '?') out += ch;
    else out += `\\${byte.toString(8).padStart(3, '0')}`;
  }
  return `${out}"`;
}

function cppBytes(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 20) {
    lines.push(`    ${[...bytes.subarray(i, i + 20)].map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(', ')},`);
  }
  return lines.join('\n');
}

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) fail('usage: node assets_gen.mjs <page build folder> <generated .cpp>');

const assets = filesUnder(distDir)
  .map((file) => {
    const bytes = readFileSync(file);
    const key = `/${relative(distDir, file).split(sep).join('/')}`;
    const stream = brotliCompressSync(bytes, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_LGWIN]: 22,
        [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      },
    });
    return { key, bytes, stream, type: contentTypes[extname(file).toLowerCase()] ?? 'application/octet-stream' };
  })
  // Byte order, so the lookup can bisect the table.
  .sort((a, b) => Buffer.compare(Buffer.from(a.key), Buffer.from(b.key)));

const index = assets.find((a) => a.key === '/index.html');
if (!index) fail(`no index.html in ${distDir}`);
const script = assets.find((a) => a.key === scriptKey(index.bytes.toString('utf8')));
if (!script) fail(`index.html names a script that is not in ${distDir}`);
const scriptHash = `'sha256-${createHash('sha256').update(script.bytes).digest('base64')}'`;

const source = `// Generated from the page build by context/assets_gen.mjs; do not edit.
#include <cstdint>

#include "context/embedded_assets.hpp"

namespace vellumin {
namespace {

${assets.map((a, i) => `// ${a.key}: ${a.bytes.length} bytes, ${a.stream.length} stored.
constexpr uint8_t asset_${i}[] = {
${cppBytes(a.stream)}
};`).join('\n\n')}

constexpr EmbeddedAsset kAssets[] = {
${assets.map((a, i) => `    {${cppString(a.key)}, ${cppString(a.type)}, asset_${i}, ${a.bytes.length}},`).join('\n')}
};

}  // namespace

EmbeddedAssetTable EmbeddedAssetTable::compiled() {
  return EmbeddedAssetTable(kAssets, ${cppString(scriptHash)});
}

}  // namespace vellumin
`;

mkdirSync(dirname(outFile), { recursive: true });
// Written whole and then renamed, so an interrupted build never leaves half a table.
writeFileSync(`${outFile}.tmp`, source);
renameSync(`${outFile}.tmp`, outFile);

const stored = assets.reduce((n, a) => n + a.stream.length, 0);
const served = assets.reduce((n, a) => n + a.bytes.length, 0);
console.log(`assets_gen: ${assets.length} files, ${stored} bytes stored for ${served}`);
