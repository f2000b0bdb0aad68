import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '../testing/fakeNative';
import { routeSettingsFile, type FakeSettingsFile } from '../testing/fakeSettingsFile';
import {
  defaultRecorderSettings,
  defaultSettings,
  loadRecorderSettings,
  loadSettings,
  saveRecorderSettings,
  saveSettings,
  shortcutLabels,
  type AppSettings,
  type RecorderSettings,
} from './model';

const storeOps = (native: FakeNative) =>
  native.sent.filter((s) => s.cmd.startsWith('plugin:store|') || s.cmd === 'set_shortcuts').map((s) => [s.cmd, s.args]);

let native: FakeNative;
let file: FakeSettingsFile;

function withFile(content: Record<string, unknown> = {}) {
  native = installFakeNative({ label: 'settings' });
  file = routeSettingsFile(native, content);
}

describe('defaults', () => {
  it('hotkeys and rows come in the capture modes order', () => {
    expect(Object.keys(defaultSettings.hotkeys)).toEqual(['region', 'fullscreen', 'scroll', 'timed']);
    expect(shortcutLabels.map((r) => r.id)).toEqual(Object.keys(defaultSettings.hotkeys));
  });

  it('cannot be changed by a page that edits what it loaded', async () => {
    withFile();
    const s = await loadSettings();
    s.hotkeys.region = 'F1';
    const r = await loadRecorderSettings();
    r.shortcuts.stop = 'F2';
    expect(defaultSettings.hotkeys.region).toBe('CmdOrCtrl+Shift+S');
    expect(defaultRecorderSettings.shortcuts.stop).toBe('Escape');
  });
});

describe('loadSettings', () => {
  it('reads the three keys in turn through one store handle', async () => {
    withFile();
    await loadSettings();
    expect(storeOps(native).filter(([cmd]) => cmd !== 'plugin:store|load')).toEqual([
      ['plugin:store|get', { rid: 'settings.json', key: 'hotkeys' }],
      ['plugin:store|get', { rid: 'settings.json', key: 'showNotifications' }],
      ['plugin:store|get', { rid: 'settings.json', key: 'format' }],
    ]);
  });

  it.each<[string, Record<string, unknown>, AppSettings]>([
    ['an empty file gives the defaults', {}, structuredClone(defaultSettings) as AppSettings],
    [
      'stored nulls count as absent',
      { hotkeys: null, showNotifications: null, format: null },
      structuredClone(defaultSettings) as AppSettings,
    ],
    [
      'a stored false and jpeg stay',
      { showNotifications: false, format: 'jpeg' },
      { ...(structuredClone(defaultSettings) as AppSettings), showNotifications: false, format: 'jpeg' },
    ],
  ])('%s', async (_name, content, expected) => {
    withFile(content);
    expect(await loadSettings()).toStrictEqual(expected);
  });

  it.each<[string, unknown, [string, string][]]>([
    [
      'only region stored: the three other defaults fill in',
      { region: 'CmdOrCtrl+Alt+R' },
      [
        ['region', 'CmdOrCtrl+Alt+R'],
        ['fullscreen', 'CmdOrCtrl+Shift+F'],
        ['scroll', 'CmdOrCtrl+Shift+R'],
        ['timed', 'CmdOrCtrl+Shift+T'],
      ],
    ],
    [
      'stored order does not move the four; extras follow in stored order; empty text wins',
      { extra: 'F7', timed: '', another: 'F8', region: 'Alt+1' },
      [
        ['region', 'Alt+1'],
        ['fullscreen', 'CmdOrCtrl+Shift+F'],
        ['scroll', 'CmdOrCtrl+Shift+R'],
        ['timed', ''],
        ['extra', 'F7'],
        ['another', 'F8'],
      ],
    ],
    ['ids compare case and all', { Region: 'F2' }, [...Object.entries(defaultSettings.hotkeys), ['Region', 'F2']]],
    ['a text instead of an object gives the defaults', 'CmdOrCtrl+S', Object.entries(defaultSettings.hotkeys)],
    ['an array instead of an object gives the defaults', [['region', 'F2']], Object.entries(defaultSettings.hotkeys)],
  ])('hotkeys: %s', async (_name, stored, entries) => {
    withFile({ hotkeys: stored });
    expect(Object.entries((await loadSettings()).hotkeys)).toStrictEqual(entries);
  });

  it('takes a stored "__proto__" key as a plain entry', async () => {
    native = installFakeNative({ label: 'settings' });
    routeSettingsFile(native);
    native.route('plugin:store|get', ({ key }: Record<string, unknown>) =>
      key === 'hotkeys' ? [JSON.parse('{"__proto__": "F3"}'), true] : [null, false],
    );
    const { hotkeys } = await loadSettings();
    expect(Object.getPrototypeOf(hotkeys)).toBe(Object.prototype);
    expect(Object.entries(hotkeys).at(-1)).toEqual(['__proto__', 'F3']);
  });

  it('fails with the error of a failing get and reads no further', async () => {
    withFile();
    native.fail('plugin:store|get', 'store not loaded');
    await expect(loadSettings()).rejects.toBe('store not loaded');
    expect(native.commands().filter((c) => c === 'plugin:store|get')).toHaveLength(1);
  });
});

describe('saveSettings', () => {
  const edited: AppSettings = {
    hotkeys: { region: 'CmdOrCtrl+Alt+R', fullscreen: '', scroll: 'F6', timed: 'CmdOrCtrl+Shift+T', extra: 'F7' },
    showNotifications: false,
    format: 'jpeg',
  };

  const editedBindings = [
    ['region', 'CmdOrCtrl+Alt+R'],
    ['fullscreen', ''],
    ['scroll', 'F6'],
    ['timed', 'CmdOrCtrl+Shift+T'],
    ['extra', 'F7'],
  ];

  it('sends every binding in order, then sets the three keys and saves', async () => {
    withFile({ recorder: { micEnabled: false } });
    expect(await saveSettings(edited)).toStrictEqual({ hotkeys: edited.hotkeys, refused: [] });
    expect(storeOps(native).filter(([cmd]) => cmd !== 'plugin:store|load')).toEqual([
      ['set_shortcuts', { bindings: editedBindings }],
      ['plugin:store|set', { rid: 'settings.json', key: 'hotkeys', value: edited.hotkeys }],
      ['plugin:store|set', { rid: 'settings.json', key: 'showNotifications', value: false }],
      ['plugin:store|set', { rid: 'settings.json', key: 'format', value: 'jpeg' }],
      ['plugin:store|save', { rid: 'settings.json' }],
    ]);
    expect(file.saved()).toStrictEqual({ recorder: { micEnabled: false }, ...edited });
  });

  it('round-trips a fifth stored key', async () => {
    withFile({ hotkeys: { region: 'F2', fifth: 'F8' } });
    await saveSettings(await loadSettings());
    expect(file.saved().hotkeys).toStrictEqual({ ...defaultSettings.hotkeys, region: 'F2', fifth: 'F8' });
    expect(native.sent.find((s) => s.cmd === 'set_shortcuts')?.args.bindings).toContainEqual(['fifth', 'F8']);
  });

  it.each<[string, number]>([
    ['set_shortcuts', 1],
    ['plugin:store|set', 2],
    ['plugin:store|save', 5],
  ])('a failing %s ends the save with its text, later steps not run', async (cmd, steps) => {
    withFile();
    native.fail(cmd, `${cmd} refused`);
    await expect(saveSettings(edited)).rejects.toBe(`${cmd} refused`);
    expect(storeOps(native).filter(([c]) => c !== 'plugin:store|load')).toHaveLength(steps);
  });

  it('stores nothing when the native side cannot read an accelerator', async () => {
    withFile({ hotkeys: { region: 'F2' } });
    native.fail('set_shortcuts', 'invalid accelerator CmdOrCtrl+Shift: malformed accelerator');
    await expect(saveSettings(edited)).rejects.toMatch(/^invalid accelerator/);
    expect(file.saved()).toStrictEqual({ hotkeys: { region: 'F2' } });
  });

  it('stores only the hotkeys that took effect: a refused one keeps its earlier value, registered again', async () => {
    withFile({ hotkeys: { region: 'F2' } });
    const refused = [
      { id: 'region', accelerator: 'CmdOrCtrl+Alt+R', error: 'the shortcut Ctrl+Alt+R is already registered by another program' },
      { id: 'extra', accelerator: 'F7', error: 'the shortcut F7 is already registered by another program' },
    ];
    let sets = 0;
    native.route('set_shortcuts', () => {
      if (++sets === 1) throw 'region: …; extra: …';
      return null;
    });
    native.route('hotkey_status', refused);
    const inEffect = { ...defaultSettings.hotkeys, region: 'F2' };
    const kept = { ...edited.hotkeys, region: 'F2' } as Record<string, string>;
    delete kept.extra;  // nothing earlier: it has no hotkey
    expect(await saveSettings(edited, inEffect)).toStrictEqual({ hotkeys: kept, refused });
    expect(file.saved()).toStrictEqual({ ...edited, hotkeys: kept });
    const sent = native.sent.filter((s) => s.cmd === 'set_shortcuts').map((s) => s.args.bindings);
    expect(sent).toEqual([editedBindings, Object.entries(kept)]);
  });
});

describe('recorder settings', () => {
  const defaults = () => structuredClone(defaultRecorderSettings) as RecorderSettings;

  it.each<[string, unknown, RecorderSettings]>([
    ['absent', undefined, defaults()],
    ['null', null, defaults()],
    ['not an object', 'F9', defaults()],
    ['without shortcuts', { micEnabled: false }, { ...defaults(), micEnabled: false }],
    ['with null shortcuts', { shortcuts: null }, defaults()],
    [
      'with only a stop key',
      { shortcuts: { stop: 'F4' } },
      { ...defaults(), shortcuts: { pauseResume: 'F9', stop: 'F4', discard: 'F10' } },
    ],
    [
      'with extra fields and shortcuts, in stored order after the known ones',
      { zoom: 2, shortcuts: { mark: 'F3', discard: 'F11' }, micDeviceId: 'Mic (USB)' },
      {
        ...defaults(),
        micDeviceId: 'Mic (USB)',
        ...{ zoom: 2 },
        shortcuts: { pauseResume: 'F9', stop: 'Escape', discard: 'F11', mark: 'F3' } as RecorderSettings['shortcuts'],
      },
    ],
    ['with a stored null field, kept as stored', { micDeviceId: null }, { ...defaults(), micDeviceId: null as unknown as string }],
  ])('load: stored value %s', async (_name, stored, expected) => {
    withFile(stored === undefined ? {} : { recorder: stored });
    const loaded = await loadRecorderSettings();
    expect(loaded).toStrictEqual(expected);
    expect(Object.keys(loaded)).toEqual(Object.keys(expected));
    expect(Object.keys(loaded.shortcuts)).toEqual(Object.keys(expected.shortcuts));
  });

  it('load fails with the error of the get', async () => {
    withFile();
    native.fail('plugin:store|get', 'store not loaded');
    await expect(loadRecorderSettings()).rejects.toBe('store not loaded');
  });

  it('save writes the whole record and the file, leaving the other keys', async () => {
    withFile({ hotkeys: { region: 'F2' } });
    const s = { ...defaults(), micEnabled: false, shortcuts: { pauseResume: 'F1', stop: 'F2', discard: 'Escape' } };
    await saveRecorderSettings(s);
    expect(storeOps(native).filter(([cmd]) => cmd !== 'plugin:store|load')).toEqual([
      ['plugin:store|set', { rid: 'settings.json', key: 'recorder', value: s }],
      ['plugin:store|save', { rid: 'settings.json' }],
    ]);
    expect(file.saved()).toStrictEqual({ hotkeys: { region: 'F2' }, recorder: s });
    expect(await loadRecorderSettings()).toStrictEqual(s);
  });

  it.each(['plugin:store|set', 'plugin:store|save'])('save fails with the text of a failing %s', async (cmd) => {
    withFile();
    native.fail(cmd, 'disk full');
    await expect(saveRecorderSettings(defaults())).rejects.toBe('disk full');
    expect(file.saved()).toStrictEqual({});
  });
});

describe('settingsStore', () => {
  beforeEach(() => {
    vi.resetModules();
  });

  it('is opened once, with the file name only, for every operation of the page', async () => {
    const model = await import('./model');
    withFile();
    await model.loadSettings();
    await model.saveSettings(await model.loadSettings());
    await model.saveRecorderSettings(await model.loadRecorderSettings());
    const loads = native.sent.filter((s) => s.cmd === 'plugin:store|load');
    expect(loads.map((s) => s.args)).toEqual([{ path: 'settings.json' }]);
    expect(native.sent[0].cmd).toBe('plugin:store|load');
  });

  it('tries again after a failed open', async () => {
    const model = await import('./model');
    withFile();
    native.fail('plugin:store|load', 'no data folder');
    await expect(model.loadSettings()).rejects.toBe('no data folder');
    native.route('plugin:store|load', 'settings.json');
    await expect(model.loadSettings()).resolves.toStrictEqual(structuredClone(defaultSettings));
    expect(native.commands().filter((c) => c === 'plugin:store|load')).toHaveLength(2);
  });
});
