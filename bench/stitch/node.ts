// node build/bench/stitch_node.mjs: the matcher's milliseconds per case in node.
import { matcherTimes } from './cases';

for (const simd of [true, false]) {
  for (const t of await matcherTimes(15, simd)) {
    const check = t.rows === t.expected ? '' : `  WRONG: added ${t.rows}, expected ${t.expected}`;
    console.log(`${simd ? 'simd' : 'js  '}  ${t.name.padEnd(16)} ${t.ms.toFixed(2).padStart(7)} ms (fastest ${t.min.toFixed(2)})${check}`);
  }
}
