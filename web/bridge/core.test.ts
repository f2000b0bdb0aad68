import { describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../testing/fakeNative';
import { invoke, listen } from './core';

describe('invoke', () => {
  it('posts the command and its arguments as one JSON text, leaving out undefined properties', async () => {
    const native = installFakeNative();
    await invoke('start_video_recording', { nx: 0.5, fps: 30, audioDevice: undefined, nested: { a: undefined, b: 1 } });
    expect(native.sent[0].text).toBe('{"cmd":"start_video_recording","args":{"nx":0.5,"fps":30,"nested":{"b":1}}}');
  });

  it('sends an empty object for a command without arguments', async () => {
    const native = installFakeNative();
    await invoke('cancel_capture');
    expect(native.sent[0].text).toBe('{"cmd":"cancel_capture","args":{}}');
  });

  it.each([
    ['a record', '{"ok":{"data_url":"data:image/png;base64,AA==","width":1,"height":2}}', { data_url: 'data:image/png;base64,AA==', width: 1, height: 2 }],
    ['null', '{"ok":null}', null],
    ['false', '{"ok":false}', false],
    ['an empty text', '{"ok":""}', ''],
  ])('resolves with the ok value: %s', async (_name, reply, value) => {
    installFakeNative().postMessage.mockResolvedValueOnce(reply);
    await expect(invoke('x')).resolves.toEqual(value);
  });

  it('rejects with the plain error text', async () => {
    installFakeNative().postMessage.mockResolvedValueOnce('{"err":"overlay window missing"}');
    await expect(invoke('start_capture', { mode: 'region' })).rejects.toBe('overlay window missing');
  });

  it.each([
    ['not JSON', 'nope'],
    ['neither ok nor err', '{"value":1}'],
    ['no text at all', undefined],
  ])('rejects a malformed reply (%s) with a text', async (_name, reply) => {
    installFakeNative().postMessage.mockResolvedValueOnce(reply);
    await expect(invoke('list_monitors')).rejects.toBe('malformed reply to list_monitors');
  });

  it('turns a failure of the message channel itself into its text', async () => {
    installFakeNative().postMessage.mockRejectedValueOnce(new Error('handler gone'));
    await expect(invoke('x')).rejects.toBe('handler gone');
  });

  it('rejects when the page runs without the native side', async () => {
    await expect(invoke('x')).rejects.toBe('native bridge unavailable');
  });
});

describe('listen', () => {
  it('announces the subscription and hands each event payload to the handler', async () => {
    const native = installFakeNative();
    const handler = vi.fn();
    await listen('capture:start', handler);
    expect(native.sent.map((s) => [s.cmd, s.args])).toEqual([['plugin:event|listen', { event: 'capture:start' }]]);

    native.emit('capture:start', 'region');
    native.emit('recorder:show', null);
    native.emit('capture:start', 'timed');
    expect(handler.mock.calls).toEqual([['region'], ['timed']]);
  });

  it('keeps subscriptions apart: the remover ends only its own, once', async () => {
    const native = installFakeNative();
    const first = vi.fn();
    const second = vi.fn();
    const removeFirst = await listen('rec:stop', first);
    await listen('rec:stop', second);

    removeFirst();
    removeFirst();
    native.emit('rec:stop');

    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(null);
    expect(native.commands().filter((c) => c === 'plugin:event|unlisten')).toHaveLength(1);
    expect(native.sent.at(-1)?.args).toEqual({ event: 'rec:stop' });
  });

  it('counts the same handler subscribed twice as two subscriptions', async () => {
    const native = installFakeNative();
    const handler = vi.fn();
    const remove = await listen('rec:pause', handler);
    await listen('rec:pause', handler);
    remove();
    native.emit('rec:pause');
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('leaves no handler behind when the subscription is refused', async () => {
    const native = installFakeNative();
    native.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const handler = vi.fn();
    await expect(listen('rec:stop', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    native.emit('rec:stop');
    expect(handler).not.toHaveBeenCalled();
    expect(native.handlerCount('rec:stop')).toBe(0);
  });

  it('still removes the handler when unlisten fails', async () => {
    const native = installFakeNative();
    native.fail('plugin:event|unlisten', 'gone');
    const handler = vi.fn();
    const remove = await listen('rec:discard', handler);
    remove();
    native.emit('rec:discard');
    expect(handler).not.toHaveBeenCalled();
  });

  it('creates the handler map when the native script has not', async () => {
    const native = installFakeNative();
    Reflect.deleteProperty(window.__VELLUMIN__!, 'listeners');
    await listen('recorder:show', () => {});
    expect(window.__VELLUMIN__!.listeners?.get('recorder:show')?.size).toBe(1);
    expect(native.commands()).toEqual(['plugin:event|listen']);
  });
});
