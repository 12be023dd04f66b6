<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Autostart</name>
    <message>
        <source>无法删除文件 %1</source>
        <translation>Cannot delete the file %1</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>让本机浏览器中的网页使用扫描仪。服务在后台运行，托盘图标打开扫描窗口。</source>
        <translation>Lets web pages in a browser on this computer use the scanner. The service runs in the background; its tray icon opens the scanning window.</translation>
    </message>
    <message>
        <source>启动参数，一个参数，形如 key=value&amp;key=value；键：
devname：扫描仪名称
clearall：true 清空页面
color：bw、gray 或其他为彩色
dpix、dpiy：分辨率
useadf：true/false 自动进纸器
hidebtnupload：true/false 隐藏上传按钮</source>
        <translation>Start-up parameters, one argument of the form key=value&amp;key=value; keys:
devname: scanner name
clearall: true empties the page list
color: bw, gray, anything else for colour
dpix, dpiy: resolution
useadf: true/false, document feeder
hidebtnupload: true/false, hide the upload button</translation>
    </message>
    <message>
        <source>启动时恢复上次异常退出时未保存的页面（在 --headless 之后或为第一个参数）</source>
        <translation>At start, recover the unsaved pages of the last run that ended abnormally (first argument, or right after --headless)</translation>
    </message>
</context>
<context>
    <name>FrameScanerUi</name>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>向右旋转90度</source>
        <translation>Rotate 90° clockwise</translation>
    </message>
    <message>
        <source>向左旋转90度</source>
        <translation>Rotate 90° counter-clockwise</translation>
    </message>
    <message>
        <source>自定义角度旋转</source>
        <translation>Rotate by any angle</translation>
    </message>
    <message>
        <source>不规则区域选择工具</source>
        <translation>Select a polygon</translation>
    </message>
    <message>
        <source>矩形区域选择工具</source>
        <translation>Select a rectangle</translation>
    </message>
    <message>
        <source>向当前选中区域填充白色</source>
        <translation>Fill the selection with white</translation>
    </message>
    <message>
        <source>矩形区域外填白处理</source>
        <translation>Fill outside the rectangle with white</translation>
    </message>
    <message>
        <source>矩形区域内打马赛克处理</source>
        <translation>Pixelate inside the rectangle</translation>
    </message>
    <message>
        <source>裁剪当前选中区域并使用</source>
        <translation>Crop to the selection</translation>
    </message>
    <message>
        <source>当前选中区域归红处理</source>
        <translation>Turn the selection into red ink</translation>
    </message>
    <message>
        <source>当前选中区域归绿处理</source>
        <translation>Turn the selection into green ink</translation>
    </message>
    <message>
        <source>去除当前图像黑边</source>
        <translation>Whiten the page border</translation>
    </message>
    <message>
        <source>去除当前图像底色</source>
        <translation>Turn the page into black ink on white</translation>
    </message>
    <message>
        <source>撤销上次编辑操作</source>
        <translation>Undo the last edit</translation>
    </message>
    <message>
        <source>鼠标变为缩放模式,配合左右键及滚轮操作</source>
        <translation>Zoom mode: left and right mouse buttons and the wheel zoom</translation>
    </message>
    <message>
        <source>当前图像存盘保存</source>
        <translation>Save this page to a file</translation>
    </message>
    <message>
        <source>打印当前图像</source>
        <translation>Print this page</translation>
    </message>
    <message>
        <source>打开本地单幅图像文件</source>
        <translation>Open one image file</translation>
    </message>
    <message>
        <source>打开本地图像文件</source>
        <translation>Open image files</translation>
    </message>
    <message>
        <source>当前选中区域以外填充白色</source>
        <translation>Fill outside the selection with white</translation>
    </message>
    <message>
        <source>删除选中的图像</source>
        <translation>Delete the selected page</translation>
    </message>
    <message>
        <source>删除当前选中的图像</source>
        <translation>Delete the selected page</translation>
    </message>
    <message>
        <source>清空扫描结果,删除所有图像</source>
        <translation>Clear the scan results: delete all pages</translation>
    </message>
    <message>
        <source>按下去表示在当前选中的图片前插入新的扫描结果</source>
        <translation>When down, new pages are inserted before the selected page</translation>
    </message>
    <message>
        <source>调整图像顺序</source>
        <translation>Move the page to another position</translation>
    </message>
    <message>
        <source>保存所有图像数据</source>
        <translation>Save all pages</translation>
    </message>
    <message>
        <source>打印所有图像</source>
        <translation>Print all pages</translation>
    </message>
    <message>
        <source>数量:0</source>
        <translation>Count: 0</translation>
    </message>
    <message>
        <source>请选择扫描仪</source>
        <translation>Scanner</translation>
    </message>
    <message>
        <source>扫描选项</source>
        <translation>Scan options</translation>
    </message>
    <message>
        <source>显示扫描仪内置对话框</source>
        <translation>Show the scanner&apos;s own dialog</translation>
    </message>
    <message>
        <source>使用自动进纸器</source>
        <translation>Use the document feeder</translation>
    </message>
    <message>
        <source>自动装填纸张</source>
        <translation>Feed pages automatically</translation>
    </message>
    <message>
        <source>双面扫描模式</source>
        <translation>Duplex</translation>
    </message>
    <message>
        <source>自动纠偏模式</source>
        <translation>Deskew</translation>
    </message>
    <message>
        <source>自动边框检测</source>
        <translation>Detect borders</translation>
    </message>
    <message>
        <source>黑白</source>
        <translation>B/W</translation>
    </message>
    <message>
        <source>灰度</source>
        <translation>Gray</translation>
    </message>
    <message>
        <source>彩色</source>
        <translation>Colour</translation>
    </message>
    <message>
        <source>色彩类型：</source>
        <translation>Colour:</translation>
    </message>
    <message>
        <source>分 辨 率：</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>内存</source>
        <translation>RAM</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>原生</source>
        <translation>Native</translation>
    </message>
    <message>
        <source>传输模式：</source>
        <translation>Transfer:</translation>
    </message>
    <message>
        <source>处理进度：</source>
        <translation>Progress:</translation>
    </message>
    <message>
        <source>&amp;S开始扫描</source>
        <translation>&amp;Scan</translation>
    </message>
    <message>
        <source>&amp;U开始上传</source>
        <translation>&amp;Upload</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>扫描程序助手</source>
        <translation>Scanning assistant</translation>
    </message>
</context>
<context>
    <name>tavimo::ScanSession</name>
    <message>
        <source>读取设备特性,请稍候......</source>
        <translation>Reading the device&apos;s capabilities, please wait...</translation>
    </message>
    <message>
        <source>开始扫描,请耐心等待扫描完成...</source>
        <translation>Scanning, please wait until the scan is complete...</translation>
    </message>
    <message>
        <source>扫描仪卡纸,请取出卡住的纸张后重新扫描。</source>
        <translation>The scanner is jammed: remove the stuck paper and scan again.</translation>
    </message>
    <message>
        <source>扫描仪盖板未关闭,请关好后重新扫描。</source>
        <translation>The scanner's cover is open: close it and scan again.</translation>
    </message>
    <message>
        <source>进纸器中没有纸张,请放入文档后重新扫描。</source>
        <translation>There is no paper in the feeder: load the documents and scan again.</translation>
    </message>
    <message>
        <source>扫描仪正被其他程序使用,请稍后再试。</source>
        <translation>The scanner is in use by another program: try again later.</translation>
    </message>
    <message>
        <source>扫描仪的运输锁未解开,请解锁后重新扫描。</source>
        <translation>The scanner is locked for transport: unlock it and scan again.</translation>
    </message>
    <message>
        <source>与扫描仪通信失败,请检查连接后重新扫描。</source>
        <translation>The connection to the scanner failed: check it and scan again.</translation>
    </message>
    <message>
        <source>扫描仪驱动程序无响应,已重新启动;已扫描的页面保留,请重新扫描。</source>
        <translation>The scanner driver stopped responding and was restarted; the pages scanned so far are kept. Please scan again.</translation>
    </message>
    <message>
        <source>扫描仪报告了错误,扫描已停止;已扫描的页面保留。</source>
        <translation>The scanner reported an error: the scan stopped; the pages scanned so far are kept.</translation>
    </message>
    <message>
        <source>磁盘空间不足或缓存文件夹无法写入,扫描已停止;已扫描的页面保留。</source>
        <translation>The disk is full or the cache folder cannot be written: the scan stopped; the pages scanned so far are kept.</translation>
    </message>
    <message>
        <source>数据格式转换中,请等待......</source>
        <translation>Converting the data, please wait...</translation>
    </message>
</context>
<context>
    <name>tavimo::SiteApproval</name>
    <message>
        <source>网站 %1 想要使用扫描仪（读取、扫描和删除页面，在这台电脑上保存文件，把页面发送到服务器）。是否允许？</source>
        <translation>The web site %1 wants to use the scanner (read, scan and delete pages, save files on this computer and send pages to servers). Allow it?</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>允许</source>
        <translation>Allow</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Deny</translation>
    </message>
</context>
<context>
    <name>tavimo::TFrameScaner</name>
    <message>
        <source>数量:</source>
        <translation>Count: </translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>真的删除这幅扫描结果吗？</source>
        <translation>Delete this page?</translation>
    </message>
    <message>
        <source>请先选择要删除的图像!</source>
        <translation>Select the page to delete first!</translation>
    </message>
    <message>
        <source>真的清除全部扫描结果吗?</source>
        <translation>Delete all pages?</translation>
    </message>
    <message>
        <source>当前没有扫描结果!</source>
        <translation>There are no pages!</translation>
    </message>
    <message>
        <source>未检测到扫描仪!</source>
        <translation>No scanner found!</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>没有检测到扫描设备,请检查设备驱动是否安装正确及设备是否已开机!</source>
        <translation>No scanner was found. Check that its driver is installed and that the device is switched on!</translation>
    </message>
    <message>
        <source>%1 张</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>第 %1 张</source>
        <translation>page %1</translation>
    </message>
    <message>
        <source>当前没有图像信息！</source>
        <translation>There is no image!</translation>
    </message>
    <message>
        <source>保存当前图像</source>
        <translation>Save this page</translation>
    </message>
    <message>
        <source>PNG 图像 (*.png);;JPEG 图像 (*.jpg *.jpeg);;BMP 图像 (*.bmp);;TIFF 图像 (*.tif *.tiff);;PDF 文档 (*.pdf)</source>
        <translation>PNG image (*.png);;JPEG image (*.jpg *.jpeg);;BMP image (*.bmp);;TIFF image (*.tif *.tiff);;PDF document (*.pdf)</translation>
    </message>
    <message>
        <source>当前没有可编辑的图像信息！</source>
        <translation>There is no image to edit!</translation>
    </message>
    <message>
        <source>当前没有图像数据!</source>
        <translation>There is no image data!</translation>
    </message>
    <message>
        <source>请先选中待裁剪区域!</source>
        <translation>Select the area to crop first!</translation>
    </message>
    <message>
        <source>请选择待填充区域!</source>
        <translation>Select the area to fill!</translation>
    </message>
    <message>
        <source>当前图像数据没有选中区域!</source>
        <translation>Nothing is selected in this image!</translation>
    </message>
    <message>
        <source>图像文件</source>
        <translation>Image files</translation>
    </message>
    <message>
        <source>无法打开文件: %1</source>
        <translation>Cannot open the file: %1</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>打开多幅本地图像</source>
        <translation>Open several local images</translation>
    </message>
    <message>
        <source>保存所有图像</source>
        <translation>Save all pages</translation>
    </message>
    <message>
        <source>TIFF 文件 (*.tiff *.tif);;PDF 文件 (*.pdf)</source>
        <translation>TIFF files (*.tiff *.tif);;PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>无法保存文件: %1</source>
        <translation>Cannot save the file: %1</translation>
    </message>
    <message>
        <source>打印预览</source>
        <translation>Print preview</translation>
    </message>
</context>
<context>
    <name>tavimo::TFrmChangePictureIndex</name>
    <message>
        <source>移动图像位置</source>
        <translation>Move page</translation>
    </message>
    <message>
        <source>当前扫描结果共有图像：</source>
        <translation>Pages in the list:</translation>
    </message>
    <message>
        <source>0 张</source>
        <translation>0</translation>
    </message>
    <message>
        <source>当前选中的图像位置：</source>
        <translation>Position of the selected page:</translation>
    </message>
    <message>
        <source>第 0 张</source>
        <translation>page 0</translation>
    </message>
    <message>
        <source>准备移动到的图像位置：</source>
        <translation>Move it to position:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>tavimo::TFrmCustomRotate</name>
    <message>
        <source>自定义角度旋转</source>
        <translation>Rotate by any angle</translation>
    </message>
    <message>
        <source>顺时针旋转</source>
        <translation>Clockwise</translation>
    </message>
    <message>
        <source>逆时针旋转</source>
        <translation>Counter-clockwise</translation>
    </message>
    <message>
        <source>自定义旋转角度：</source>
        <translation>Angle:</translation>
    </message>
    <message>
        <source>&amp;O确定</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;C取消</source>
        <translation>&amp;Cancel</translation>
    </message>
</context>
<context>
    <name>tavimo::Tfrmmain</name>
    <message>
        <source>扫描窗口</source>
        <translation>Scanning window</translation>
    </message>
    <message>
        <source>tavimo扫描程序</source>
        <translation>tavimo scanning service</translation>
    </message>
    <message>
        <source>有网站等待批准</source>
        <translation>A site is waiting for approval</translation>
    </message>
    <message>
        <source>关于 tavimo</source>
        <translation>About tavimo</translation>
    </message>
    <message>
        <source>上次扫描的 %1 页未保存（程序异常退出）。恢复这些页面吗？</source>
        <translation>%1 scanned pages of the last run were not saved (the program ended abnormally). Recover these pages?</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Recover</translation>
    </message>
    <message>
        <source>丢弃</source>
        <translation>Discard</translation>
    </message>
    <message>
        <source>以后再说</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>没有未保存的页面可以恢复。</source>
        <translation>There are no unsaved pages to recover.</translation>
    </message>
</context>
<context>
    <name>tavimo::TrayMenu</name>
    <message>
        <source>扫描窗口</source>
        <translation>Scanning window</translation>
    </message>
    <message>
        <source>恢复上次的页面…</source>
        <translation>Recover pages of the last run…</translation>
    </message>
    <message>
        <source>已批准的网站…</source>
        <translation>Approved sites…</translation>
    </message>
    <message>
        <source>随桌面启动</source>
        <translation>Start with the desktop</translation>
    </message>
    <message>
        <source>关于…</source>
        <translation>About…</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>tavimo %1
让本机的网页使用扫描仪。
WebSocket 端口（127.0.0.1）：%2
HTTP 端口（127.0.0.1）：%3</source>
        <translation>tavimo %1
Lets web pages on this computer use the scanner.
WebSocket ports (127.0.0.1): %2
HTTP ports (127.0.0.1): %3</translation>
    </message>
    <message>
        <source>日志文件：%1</source>
        <translation>Log file: %1</translation>
    </message>
</context>
<context>
    <name>tavimo::TrustedSitesDialog</name>
    <message>
        <source>已允许</source>
        <translation>allowed</translation>
    </message>
    <message>
        <source>已拒绝</source>
        <translation>refused</translation>
    </message>
    <message>
        <source>（管理员设置）</source>
        <translation> (set by the administrator)</translation>
    </message>
    <message>
        <source>（仅本次运行）</source>
        <translation> (this run only)</translation>
    </message>
    <message>
        <source>已批准的网站</source>
        <translation>Approved sites</translation>
    </message>
    <message>
        <source>这些网站已被允许或拒绝使用扫描仪。移除后，该网站下次连接时会再次询问。</source>
        <translation>These sites were allowed or refused the use of the scanner. A site that is removed is asked about again when it next connects.</translation>
    </message>
    <message>
        <source>网站</source>
        <translation>Site</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
</context>
</TS>
