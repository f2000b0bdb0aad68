import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ViewSwitch } from './ViewSwitch';
import './global.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ViewSwitch />
  </StrictMode>,
);
