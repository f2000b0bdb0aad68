import { describe, expect, it } from 'vitest';
import { UndoStack, undoLimit } from './undo';

describe('UndoStack', () => {
  it('keeps at most 50, dropping the oldest', () => {
    const stack = new UndoStack<number>();
    for (let i = 1; i <= 51; i++) stack.push(i);
    expect(undoLimit).toBe(50);
    expect(stack.size).toBe(50);
    expect(stack.toArray()[0]).toBe(2);
    expect(stack.top()).toBe(51);
  });

  it('pops newest first and answers nothing when empty', () => {
    const stack = new UndoStack<string>();
    stack.push('a');
    stack.push('b');
    expect([stack.pop(), stack.top(), stack.pop(), stack.pop(), stack.top()]).toEqual(['b', 'a', 'a', undefined, undefined]);
    expect(stack.size).toBe(0);
  });

  it('clear empties it', () => {
    const stack = new UndoStack<number>(3);
    [1, 2, 3, 4].forEach((n) => stack.push(n));
    expect(stack.toArray()).toEqual([2, 3, 4]);
    stack.clear();
    expect(stack.size).toBe(0);
  });
});
