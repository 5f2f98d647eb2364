import api from './index.js';

export const { scan, scanText } = api;
export default api;
