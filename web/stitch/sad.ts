// The inner loop of the overlap search: the sum of absolute differences
// between the packed band rows and the packed target rows at one offset,
// given up as soon as a finished row takes it past a limit. Packed rows hold
// the sampled pixels' red, green and blue bytes, zero-padded to 16 bytes.
//
// WebAssembly SIMD does 16 bytes per step: scoring every offset of a 1080-row
// frame in full (about 106 million byte differences) took 8 ms in node, the
// same loop in JavaScript 15 times that. The JavaScript loop stays for engines
// without SIMD.

export interface SadKernel {
  // Where the band (`bandRows` packed rows) and the target (`targetRows`) live.
  band: Uint8Array;
  target: Uint8Array;
  // Sum over band rows r of |band row r - target row (offset + 2r)|, stopping
  // after the first row that leaves the sum above `limit`.
  sad(offset: number, limit: number): number;
  readonly simd: boolean;
}

export const packedRowBytes = (samples: number) => Math.ceil((samples * 3) / 16) * 16;

// Pads and sizes its arrays; rows are `rowBytes` apart in both.
export function makeSadKernel(rowBytes: number, bandRows: number, targetRows: number, allowSimd = true): SadKernel {
  const kernel = allowSimd ? wasmKernel(rowBytes, bandRows, targetRows) : null;
  return kernel ?? jsKernel(rowBytes, bandRows, targetRows);
}

function jsKernel(rowBytes: number, bandRows: number, targetRows: number): SadKernel {
  const band = new Uint8Array(rowBytes * bandRows);
  const target = new Uint8Array(rowBytes * targetRows);
  return {
    band,
    target,
    simd: false,
    sad(offset, limit) {
      let acc = 0;
      for (let r = 0; r < bandRows; r++) {
        const b = r * rowBytes;
        const t = (offset + 2 * r) * rowBytes;
        for (let i = 0; i < rowBytes; i++) {
          const d = band[b + i] - target[t + i];
          acc += d < 0 ? -d : d;
        }
        if (acc > limit) return acc;
      }
      return acc;
    },
  };
}

// ---- WebAssembly: one function, `sad(band, target, rowBytes, rows, targetStride, limit)`.

const u = (n: number): number[] => {
  const out: number[] = [];
  do {
    let byte = n & 0x7f;
    n >>>= 7;
    if (n !== 0) byte |= 0x80;
    out.push(byte);
  } while (n !== 0);
  return out;
};
const s = (n: number): number[] => {
  const out: number[] = [];
  for (;;) {
    const byte = n & 0x7f;
    n >>= 7;
    if ((n === 0 && (byte & 0x40) === 0) || (n === -1 && (byte & 0x40) !== 0)) {
      out.push(byte);
      return out;
    }
    out.push(byte | 0x80);
  }
};
const name = (text: string) => [text.length, ...Array.from(text, (c) => c.charCodeAt(0))];
const section = (id: number, body: number[]) => [id, ...u(body.length), ...body];

// Parameters 0..5, then locals: acc 6, i 7, chunkEnd 8 (i32); v16 9, v32 10, a 11, b 12 (v128).
const [BAND, TARGET, ROW_BYTES, ROWS, STRIDE, LIMIT, ACC, I, END, V16, V32, A, B] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];
const get = (i: number) => [0x20, i];
const set = (i: number) => [0x21, i];
const tee = (i: number) => [0x22, i];
const i32const = (n: number) => [0x41, ...s(n)];
const simd = (op: number, ...imm: number[]) => [0xfd, ...u(op), ...imm];
const zero128 = simd(0x0c, ...new Array(16).fill(0));
const load128 = simd(0x00, 4, 0);
const [I32_ADD, I32_SUB, I32_LT_U, I32_GT_S, SELECT] = [0x6a, 0x6b, 0x49, 0x4a, 0x1b];
const [LOOP, BLOCK_END, BR_IF, IF, RETURN, VOID] = [0x03, 0x0b, 0x0d, 0x04, 0x0f, 0x40];
const SUB_SAT_U = simd(0x73);
const OR = simd(0x50);
const EXTADD8 = simd(0x7d);
const ADD16 = simd(0x8e);
const EXTADD16 = simd(0x7f);
const ADD32 = simd(0xae);
const lane = (n: number) => simd(0x1b, n);

// 16-bit lanes gain at most 2 × 255 per vector: a chunk of 128 vectors cannot overflow them.
const chunkBytes = 2048;

const body = [
  ...[2, 3, 0x7f, 4, 0x7b],
  ...i32const(0), ...set(ACC),
  LOOP, VOID, // rows
  ...zero128, ...set(V32),
  ...i32const(0), ...set(I),
  LOOP, VOID, // chunks of a row
  ...get(I), ...i32const(chunkBytes), I32_ADD, ...tee(END), ...get(ROW_BYTES), ...get(END), ...get(ROW_BYTES), I32_LT_U, SELECT, ...set(END),
  ...zero128, ...set(V16),
  LOOP, VOID, // vectors of a chunk
  ...get(BAND), ...get(I), I32_ADD, ...load128, ...set(A),
  ...get(TARGET), ...get(I), I32_ADD, ...load128, ...set(B),
  ...get(A), ...get(B), ...SUB_SAT_U, ...get(B), ...get(A), ...SUB_SAT_U, ...OR,
  ...EXTADD8, ...get(V16), ...ADD16, ...set(V16),
  ...get(I), ...i32const(16), I32_ADD, ...tee(I), ...get(END), I32_LT_U, BR_IF, 0,
  BLOCK_END,
  ...get(V32), ...get(V16), ...EXTADD16, ...ADD32, ...set(V32),
  ...get(I), ...get(ROW_BYTES), I32_LT_U, BR_IF, 0,
  BLOCK_END,
  ...get(ACC),
  ...get(V32), ...lane(0), I32_ADD, ...get(V32), ...lane(1), I32_ADD,
  ...get(V32), ...lane(2), I32_ADD, ...get(V32), ...lane(3), I32_ADD,
  ...tee(ACC), ...get(LIMIT), I32_GT_S, IF, VOID, ...get(ACC), RETURN, BLOCK_END,
  ...get(BAND), ...get(ROW_BYTES), I32_ADD, ...set(BAND),
  ...get(TARGET), ...get(STRIDE), I32_ADD, ...set(TARGET),
  ...get(ROWS), ...i32const(1), I32_SUB, ...tee(ROWS), BR_IF, 0,
  BLOCK_END,
  ...get(ACC),
  BLOCK_END,
];

const moduleBytes = new Uint8Array([
  ...[0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00],
  ...section(1, [1, 0x60, 6, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 1, 0x7f]),
  ...section(2, [1, ...name('m'), ...name('mem'), 0x02, 0x00, 1]),
  ...section(3, [1, 0]),
  ...section(7, [1, ...name('sad'), 0x00, 0]),
  ...section(10, [1, ...u(body.length), ...body]),
]);

type SadExport = (band: number, target: number, rowBytes: number, rows: number, stride: number, limit: number) => number;

let compiled: WebAssembly.Module | null | undefined;
let instance: { memory: WebAssembly.Memory; sad: SadExport } | null = null;

function wasmKernel(rowBytes: number, bandRows: number, targetRows: number): SadKernel | null {
  if (compiled === undefined) {
    try {
      compiled = typeof WebAssembly === 'object' && WebAssembly.validate(moduleBytes) ? new WebAssembly.Module(moduleBytes) : null;
    } catch {
      compiled = null;
    }
  }
  if (!compiled) return null;
  const bytes = rowBytes * (bandRows + targetRows);
  const pages = Math.ceil(bytes / 65536) || 1;
  if (!instance || instance.memory.buffer.byteLength < bytes) {
    // One memory serves every search; it only ever grows.
    try {
      const memory = new WebAssembly.Memory({ initial: pages });
      const exports = new WebAssembly.Instance(compiled, { m: { mem: memory } }).exports as { sad: SadExport };
      instance = { memory, sad: exports.sad };
    } catch {
      // Refused by the page's policy, or out of memory: the loop in JavaScript does it.
      return null;
    }
  }
  const { memory, sad } = instance;
  const band = new Uint8Array(memory.buffer, 0, rowBytes * bandRows);
  const target = new Uint8Array(memory.buffer, band.length, rowBytes * targetRows);
  const stride = 2 * rowBytes;
  const top = band.length;
  return {
    band,
    target,
    simd: true,
    sad(offset, limit) {
      if (bandRows <= 0) return 0;
      return sad(0, top + offset * rowBytes, rowBytes, bandRows, stride, limit >= 0x7fffffff ? 0x7fffffff : limit);
    },
  };
}
