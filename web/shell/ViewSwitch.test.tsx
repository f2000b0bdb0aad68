import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../testing/fakeNative';
import { ViewSwitch } from './ViewSwitch';

describe('ViewSwitch', () => {
  it.each([
    ['main', true],
    ['anything-else', true],
    ['', true],
    ['overlay', false],
    ['settings', false],
    ['recorder', false],
  ])('label %j shows the main panel: %s', (label, main) => {
    installFakeNative({ label });
    const { container } = render(<ViewSwitch />);
    expect(container.querySelector('.panel') !== null).toBe(main);
  });
});
