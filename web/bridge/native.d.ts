// What the native side provides to every page before any page script runs.
export {};

declare global {
  type NativeEventHandler = (payload: unknown) => void;

  interface VelluminInjected {
    label?: string;
    // Event name -> handlers; `dispatch` calls each with the event's payload.
    listeners?: Map<string, Set<NativeEventHandler>>;
    dispatch?: (name: string, payload: unknown) => void;
    // Sends one command text; the only sender the native side trusts.
    post?: (text: string) => Promise<unknown>;
  }

  // The frozen screen the page's window shows, as pixels of the page's own.
  interface FrozenScreenPixels {
    width: number;
    height: number;
    pixels: Uint8ClampedArray<ArrayBuffer>;
  }

  interface Window {
    __VELLUMIN__?: VelluminInjected;
    // Given to our own top-level documents by the native side's part in the
    // web process, where there is one.
    // The pixels go into `into` where it is of their length.
    __VELLUMIN_FROZEN_SCREEN__?: (into?: Uint8ClampedArray<ArrayBuffer>) => FrozenScreenPixels | null;
  }
}
