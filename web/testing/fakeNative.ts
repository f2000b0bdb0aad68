// A stand-in for the native side: what its bootstrap script gives the page
// (the post function and the event listeners). Records every command sent.
import { vi } from 'vitest';

export interface SentCommand {
  cmd: string;
  args: Record<string, unknown>;
  text: string; // the exact JSON text posted
}

// A fixed answer, or a function of the arguments; a thrown value becomes {"err": text}.
export type Route = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeNative {
  sent: SentCommand[];
  postMessage: ReturnType<typeof vi.fn>;
  route(cmd: string, answer: Route): void;
  fail(cmd: string, text: string): void;
  emit(event: string, payload?: unknown): void;
  commands(): string[];
  handlerCount(event: string): number;
}

export function installFakeNative(
  options: { label?: string; routes?: Record<string, Route> } = {},
): FakeNative {
  const sent: SentCommand[] = [];
  const routes = new Map<string, Route>(Object.entries(options.routes ?? {}));

  const postMessage = vi.fn(async (text: string) => {
    const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
    sent.push({ cmd, args, text });
    const route = routes.get(cmd);
    try {
      const value = typeof route === 'function' ? await route(args) : route;
      return JSON.stringify({ ok: value ?? null });
    } catch (e) {
      return JSON.stringify({ err: String(e) });
    }
  });
  const listeners = new Map<string, Set<NativeEventHandler>>();
  window.__VELLUMIN__ = {
    label: options.label ?? 'main',
    post: postMessage,
    listeners,
    dispatch(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
    },
  };

  return {
    sent,
    postMessage,
    route: (cmd, answer) => void routes.set(cmd, answer),
    fail: (cmd, text) =>
      void routes.set(cmd, () => {
        throw text;
      }),
    emit: (event, payload = null) => window.__VELLUMIN__!.dispatch!(event, payload),
    commands: () => sent.map((s) => s.cmd),
    handlerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

export function uninstallFakeNative() {
  delete window.__VELLUMIN__;
}
