import type { CSSProperties, ReactNode } from 'react';
import { uiFontStack } from './tools';

export const floatingPanelStyle: CSSProperties = {
  position: 'absolute',
  display: 'flex',
  gap: 3,
  background: 'rgba(255,255,255,0.98)',
  borderRadius: 8,
  padding: 5,
  boxShadow: '0 4px 20px rgba(0,0,0,0.25), 0 0 0 1px rgba(0,0,0,0.05)',
  zIndex: 100,
  backdropFilter: 'blur(10px)',
};

export function ToolButton(props: { icon: ReactNode; active: boolean; onClick: () => void; title: string }) {
  const { icon, active, onClick, title } = props;
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      style={{
        width: 36,
        height: 32,
        border: 'none',
        borderRadius: 5,
        background: active ? '#007AFF' : 'transparent',
        color: active ? '#fff' : '#333',
        cursor: 'pointer',
        fontSize: 16,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 0,
      }}
    >
      {icon}
    </button>
  );
}

export function ActionButton(props: { label: string; shortcut?: string; onClick: () => void; primary?: boolean }) {
  const { label, shortcut, onClick, primary = false } = props;
  return (
    <button
      type="button"
      title={shortcut ? `${label} (${shortcut})` : label}
      onClick={onClick}
      style={{
        height: 32,
        border: 'none',
        borderRadius: 5,
        padding: '0 14px',
        background: primary ? '#007AFF' : 'transparent',
        color: primary ? '#fff' : '#333',
        cursor: 'pointer',
        fontSize: 13,
        fontWeight: 500,
        display: 'flex',
        alignItems: 'center',
        gap: 6,
      }}
    >
      <span>{label}</span>
      {shortcut ? <span style={{ fontSize: 10, opacity: 0.6 }}>{shortcut}</span> : null}
    </button>
  );
}

export function ToolbarSeparator() {
  return <div style={{ height: 1, background: 'rgba(0,0,0,0.08)', margin: '3px 0' }} />;
}

// Why the last save failed, just below (or, near the window's bottom, above)
// the panel whose save it was, and no wider: the editor keeps that panel
// clear of its others.
export function SaveNotice({ text, above = false }: { text: string; above?: boolean }) {
  return (
    <div
      role="alert"
      style={{
        position: 'absolute',
        left: 0,
        right: 0,
        ...(above ? { bottom: 'calc(100% + 6px)' } : { top: 'calc(100% + 6px)' }),
        boxSizing: 'border-box',
        padding: '7px 10px',
        borderRadius: 6,
        background: '#FFF1F0',
        border: '1px solid #F2B8B5',
        color: '#B3261E',
        fontFamily: uiFontStack,
        fontSize: 12,
        lineHeight: 1.35,
        boxShadow: '0 4px 14px rgba(0,0,0,0.2)',
        overflowWrap: 'anywhere',
      }}
    >
      {text}
    </div>
  );
}
