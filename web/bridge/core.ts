// The page's only channel to the native side: commands out, events in.
//
// A command goes out as the JSON text {"cmd": name, "args": {...}} and comes
// back as the JSON text {"ok": value} or {"err": text}. Every rejection is a
// plain string, so a view can show it as it is.

export type CommandArgs = Record<string, unknown>;
export type Unlisten = () => void;

// A rejection's text: a string as it is, an error's message, anything else described.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function parseReply(cmd: string, reply: unknown): unknown {
  let answer: unknown;
  try {
    answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
  } catch {
    throw `malformed reply to ${cmd}`;
  }
  if (answer !== null && typeof answer === 'object') {
    if (Object.hasOwn(answer, 'err')) throw errorText((answer as { err: unknown }).err);
    if (Object.hasOwn(answer, 'ok')) return (answer as { ok: unknown }).ok ?? null;
  }
  throw `malformed reply to ${cmd}`;
}

// Properties whose value is undefined are left out of the JSON altogether.
export async function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const post = window.__VELLUMIN__?.post;
  if (!post) throw 'native bridge unavailable';
  let reply: unknown;
  try {
    reply = await post(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw errorText(e);
  }
  return parseReply(cmd, reply) as T;
}

function handlerSet(event: string): Set<NativeEventHandler> {
  const injected = (window.__VELLUMIN__ ??= {});
  const listeners = (injected.listeners ??= new Map());
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  return set;
}

// Delivery goes through the local handler map; the listen call only lets the
// native side's access check see the subscription.
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const set = handlerSet(event);
  // A wrapper per call, so the same handler subscribed twice is two subscriptions.
  const entry: NativeEventHandler = (payload) => handler(payload as T);
  set.add(entry);
  try {
    await invoke('plugin:event|listen', { event });
  } catch (e) {
    set.delete(entry);
    throw e;
  }
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    set.delete(entry);
    // Removal is already done locally; a failed unlisten changes nothing a view could act on.
    invoke('plugin:event|unlisten', { event }).catch(() => {});
  };
}

export const CommandBridge = { invoke, listen };
